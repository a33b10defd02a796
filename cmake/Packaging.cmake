# Packages of the installed program (cpack in the build folder):
#   TGZ: the program's folder itself (the "portable" component), unpacked anywhere and started
#        as ./miravel;
#   DEB: the system-wide install: the folder under /usr/lib/miravel, links in /usr/bin, the
#        desktop entry, the theme icons, the AppStream metadata, the manual pages, the
#        changelog and the bash completion.

set(CPACK_PACKAGE_NAME "miravel")
set(CPACK_PACKAGE_VENDOR "Miravel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Анализ изображений: каналы RGB, яркость, контрастность, резкость")
# The .deb's summary (CPackOptions.cmake.in), in English as Debian's are.
set(MIRAVEL_DEBIAN_SYNOPSIS "measure colour shares, brightness, contrast and sharpness of images")
set(CPACK_PACKAGE_HOMEPAGE_URL "${MIRAVEL_UPDATE_SITE}")
set(CPACK_PACKAGE_CONTACT "Miravel <miravel@example.org>" CACHE STRING
    "Maintainer of the Debian package (name and address)")
if(WIN32)
  # The portable folder as a .zip, and an installer for Program Files made by makensis.
  set(CPACK_GENERATOR "ZIP;NSIS")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "Miravel")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_PACKAGE_NAME "Miravel")
  set(CPACK_NSIS_DISPLAY_NAME "Miravel ${MIRAVEL_VERSION_TEXT}")
  set(CPACK_NSIS_MUI_ICON "${MIRAVEL_ICON_DIR}/miravel.ico")
  set(CPACK_NSIS_MUI_UNIICON "${MIRAVEL_ICON_DIR}/miravel.ico")
  # The installer's own pictures, drawn from the program's icon (dist/icons/make_icons.cpp)
  # instead of NSIS's.
  set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP "${MIRAVEL_ICON_DIR}/installer-welcome.bmp")
  set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP "${MIRAVEL_ICON_DIR}/installer-welcome.bmp")
  set(CPACK_NSIS_MUI_HEADERIMAGE "${MIRAVEL_ICON_DIR}/installer-header.bmp")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "miravel.exe")
  # cpack writes the installer's script from CMake's own template; it looks for the template
  # first in CPACK_MODULE_PATH, where our copy of it goes, changed in these places:
  # - a 64-bit Unicode installer: wine64 runs no 32-bit programs, and a 32-bit installer would
  #   see the 32-bit Program Files and registry (cpack writes the script's defines itself and
  #   splits the arguments it gives makensis at every space, so the template is the one place);
  # - the uninstaller removes the vendor's registry key too once it is empty (cpack's removes
  #   only the program's key below it);
  # - the two messages of the template's own, about an installed earlier version, in Russian
  #   like the rest of what the user sees.
  set(template "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in")
  file(READ "${template}" script)
  function(miravel_change_nsis_template old new)
    string(FIND "${script}" "${old}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${template} does not have \"${old}\" any more")
    endif()
    string(REPLACE "${old}" "${new}" script "${script}")
    set(script "${script}" PARENT_SCOPE)
  endfunction()
  miravel_change_nsis_template([[RequestExecutionLevel admin]]
                               "RequestExecutionLevel admin\n  Target amd64-unicode")
  set(key [[DeleteRegKey /ifempty SHCTX "Software\@CPACK_PACKAGE_VENDOR@]])
  miravel_change_nsis_template("${key}\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\""
      "${key}\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\"\n  ${key}\"")
  miravel_change_nsis_template(
      [["@CPACK_NSIS_PACKAGE_NAME@ is already installed. $\n$\nDo you want to uninstall the old version before installing the new one?"]]
      [["Программа @CPACK_NSIS_PACKAGE_NAME@ уже установлена.$\n$\nУдалить прежнюю версию перед установкой новой?"]])
  miravel_change_nsis_template([["Uninstall failed."]] [["Прежнюю версию удалить не удалось."]])
  # - Russian alone, as the program speaks it (the template offers some sixty languages, English
  #   the default), and the version block of the installer, in Russian: the uninstaller, which
  #   NSIS writes from the installer's own head, carries it too;
  string(REGEX MATCH "  !insertmacro MUI_LANGUAGE \"English\"[^\n]*\n(  !insertmacro MUI_LANGUAGE [^\n]*\n)+"
         languages "${script}")
  if(NOT languages MATCHES "\"Russian\"")
    message(FATAL_ERROR "${template} does not list its languages as it did")
  endif()
  miravel_change_nsis_template("${languages}" "  !insertmacro MUI_LANGUAGE \"Russian\"
  VIProductVersion \"@CPACK_PACKAGE_VERSION@\"
  VIFileVersion \"@CPACK_PACKAGE_VERSION@\"
  VIAddVersionKey /LANG=\${LANG_RUSSIAN} \"ProductName\" \"@CPACK_NSIS_PACKAGE_NAME@\"
  VIAddVersionKey /LANG=\${LANG_RUSSIAN} \"CompanyName\" \"@CPACK_PACKAGE_VENDOR@\"
  VIAddVersionKey /LANG=\${LANG_RUSSIAN} \"LegalCopyright\" \"© @CPACK_PACKAGE_VENDOR@, 2013\"
  VIAddVersionKey /LANG=\${LANG_RUSSIAN} \"FileDescription\" \"Установка и удаление @CPACK_NSIS_PACKAGE_NAME@\"
  VIAddVersionKey /LANG=\${LANG_RUSSIAN} \"FileVersion\" \"${MIRAVEL_VERSION_TEXT}\"
  VIAddVersionKey /LANG=\${LANG_RUSSIAN} \"ProductVersion\" \"${MIRAVEL_VERSION_TEXT}\"
")
  # - the Start-menu entry of the uninstaller in Russian, "Удалить Miravel", not "Uninstall";
  string(REPLACE [[\Uninstall.lnk"]] [[\Удалить @CPACK_NSIS_PACKAGE_NAME@.lnk"]] script "${script}")
  # - the options page of the template (the PATH, a desktop icon) titled in Russian.
  miravel_change_nsis_template([["Install Options" "Choose options for installing @CPACK_NSIS_PACKAGE_NAME@"]]
      [["Параметры установки" "Выберите параметры установки @CPACK_NSIS_PACKAGE_NAME@"]])
  # - the text at the foot of every page is ours, not NSIS's name and version (cpack's own
  #   setting of it asks for a trimming that makensis built for Linux refuses);
  miravel_change_nsis_template([[@CPACK_NSIS_BRANDING_TEXT_CODE@]]
                               "  BrandingText \"Miravel ${MIRAVEL_VERSION_TEXT}\"")
  # - Programs and Features shows the size of the installed folder, measured once it is installed,
  #   beside the icon, publisher and version cpack registers.
  miravel_change_nsis_template([[!include "MUI.nsh"]] [[!include "MUI.nsh"
  !include "FileFunc.nsh"]])
  miravel_change_nsis_template([[@CPACK_NSIS_EXTRA_INSTALL_COMMANDS@]] [[${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@" "EstimatedSize" "$0"
@CPACK_NSIS_EXTRA_INSTALL_COMMANDS@]])
  # - the options page's texts (dist/windows/installer-options.ini: the fields of cpack's own
  #   page) in Russian. The page reads them as the system reads an INI file, so as UTF-16 marked
  #   by its byte-order mark; the installer takes that file as it is (cpack would configure its
  #   own copy as 8-bit text).
  set(options_file "${PROJECT_BINARY_DIR}/nsis/installer-options.ini")
  string(REPLACE [[ReserveFile "NSIS.InstallOptions.ini"]] "ReserveFile \"${options_file}\""
         script "${script}")
  miravel_change_nsis_template([[!insertmacro MUI_INSTALLOPTIONS_EXTRACT "NSIS.InstallOptions.ini"]]
      "!insertmacro MUI_INSTALLOPTIONS_EXTRACT_AS \"${options_file}\" \"NSIS.InstallOptions.ini\"")
  file(WRITE "${PROJECT_BINARY_DIR}/nsis/NSIS.template.in" "${script}")
  find_program(MIRAVEL_ICONV iconv REQUIRED)
  execute_process(
      COMMAND ${MIRAVEL_ICONV} -f UTF-8 -t UTF-16
              "${PROJECT_SOURCE_DIR}/dist/windows/installer-options.ini"
      OUTPUT_FILE "${options_file}"
      RESULT_VARIABLE converted)
  if(NOT converted EQUAL 0)
    message(FATAL_ERROR "iconv could not convert dist/windows/installer-options.ini")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PROJECT_SOURCE_DIR}/dist/windows/installer-options.ini")
  set(CPACK_MODULE_PATH "${PROJECT_BINARY_DIR}/nsis")
  # The agreement is shown before anything is installed.
  set(CPACK_RESOURCE_FILE_LICENSE "${MIRAVEL_INSTALLER_LICENCE_FILE}")
  # The Start-menu entry starts the program in the installation folder itself (cpack's own
  # entries point into a bin folder the portable layout does not have).
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Miravel.lnk' '$INSTDIR\\\\miravel.exe'")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Miravel.lnk'")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # The installer's page of components shows its one component by this name, always chosen.
  set(CPACK_COMPONENT_PROGRAM_DISPLAY_NAME "Miravel")
  set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
      "Программа, miravel-measure для командной строки, Лицензионное Соглашение и справка")
  set(CPACK_COMPONENT_PROGRAM_REQUIRED ON)
  set(CPACK_PACKAGE_FILE_NAME "miravel-${PROJECT_VERSION}-setup")
else()
  set(CPACK_GENERATOR "TGZ;DEB")
endif()
set(CPACK_STRIP_FILES ON)

# Each generator takes its own set of components (see CPackOptions.cmake.in), each as one package.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program desktop portable)
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackOptions.cmake.in
               ${PROJECT_BINARY_DIR}/CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackOptions.cmake)

set(CPACK_DEBIAN_PACKAGE_NAME "miravel")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
# The .deb's description, in English as Debian's are; cpack puts the summary in front of it as
# its first line, the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Miravel opens a JPEG, BMP or GIF image, shows it at its natural size and
reports, in percent of full scale, the mean share of red, green and blue,
the brightness, the contrast and the sharpness. In folder mode it measures
every image of a folder and shows the results, one line per image.
.
The package also contains miravel-measure, the command-line companion: the
same loading and the same measures for files and folders, as text, CSV or
JSON Lines, for scripts and spreadsheets.
.
The program's window and messages are in Russian.")
# The libraries come from dpkg-shlibdeps; Qt's platform plugins, its Russian translations and a
# font are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-dejavu-core | fonts-liberation2, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The help document is a .doc file.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-writer | abiword")

include(CPack)
