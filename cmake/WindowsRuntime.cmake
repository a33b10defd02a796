# Windows builds: what the two programs load at run time goes next to them in the build folder,
# so they run (and the tests run) straight from it, and the install lays out the same folder:
# Qt's libraries, the plugins the programs need, the compiler's runtime libraries, qt.conf and
# Qt's Russian translations.

# Libraries and plugins of the shipped programs; the tests also take Qt Test and the offscreen
# platform, which never ship.
set(shipped_libraries Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport)
set(shipped_plugins
    platforms Qt6::QWindowsIntegrationPlugin
    styles Qt6::QWindowsVistaStylePlugin
    imageformats Qt6::QGifPlugin
    imageformats Qt6::QJpegPlugin
    imageformats Qt6::QICOPlugin)
set(build_only_libraries)
set(build_only_plugins platforms Qt6::QOffscreenIntegrationPlugin)
if(MIRAVEL_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  list(APPEND build_only_libraries Qt6::Test)
endif()

# The compiler's own libraries, from the compiler's folders.
set(runtime_libraries)
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The compiler's runtime library ${name} was not found")
  endif()
  list(APPEND runtime_libraries "${path}")
endforeach()

find_file(MIRAVEL_QT_RUSSIAN qtbase_ru.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(qt_conf "${CMAKE_CURRENT_BINARY_DIR}/windows/qt.conf")
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "No strip program for the target was found")
endif()
file(WRITE "${qt_conf}" "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")

set(bin "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
# The libraries are copied without their symbols: the compiler's own come with them, and
# libstdc++ alone would be 23 MB in the packages.
set(copy_commands)
foreach(library IN LISTS shipped_libraries build_only_libraries)
  list(APPEND copy_commands COMMAND ${CMAKE_STRIP} --strip-unneeded -o
       "${bin}/$<TARGET_FILE_NAME:${library}>" "$<TARGET_FILE:${library}>")
endforeach()
foreach(path IN LISTS runtime_libraries)
  get_filename_component(name "${path}" NAME)
  list(APPEND copy_commands COMMAND ${CMAKE_STRIP} --strip-unneeded -o "${bin}/${name}" "${path}")
endforeach()
list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different "${qt_conf}" "${bin}")
list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different "${MIRAVEL_QT_RUSSIAN}"
     "${bin}/translations/qtbase_ru.qm")
set(all_plugins ${shipped_plugins} ${build_only_plugins})
list(LENGTH all_plugins plugin_count)
math(EXPR last "${plugin_count} - 1")
foreach(k RANGE 0 ${last} 2)
  math(EXPR next "${k} + 1")
  list(GET all_plugins ${k} type)
  list(GET all_plugins ${next} plugin)
  list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E make_directory "${bin}/plugins/${type}"
       COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${plugin}>" "${bin}/plugins/${type}")
endforeach()
add_custom_target(miravel_windows_runtime ALL ${copy_commands}
    COMMENT "Copying Qt and the compiler's runtime next to the programs")
add_dependencies(miravel miravel_windows_runtime)
add_dependencies(miravel-measure miravel_windows_runtime)

# The same, installed into the program's folder.
function(miravel_install_windows_runtime destination component)
  # The stripped copies beside the programs.
  set(files "${qt_conf}")
  foreach(path IN LISTS runtime_libraries)
    get_filename_component(name "${path}" NAME)
    list(APPEND files "${bin}/${name}")
  endforeach()
  foreach(library IN LISTS shipped_libraries)
    list(APPEND files "${bin}/$<TARGET_FILE_NAME:${library}>")
  endforeach()
  install(FILES ${files} DESTINATION "${destination}" COMPONENT ${component} ${ARGN})
  install(FILES "${MIRAVEL_QT_RUSSIAN}" DESTINATION "${destination}/translations"
          COMPONENT ${component} ${ARGN})
  list(LENGTH shipped_plugins count)
  math(EXPR last "${count} - 1")
  foreach(k RANGE 0 ${last} 2)
    math(EXPR next "${k} + 1")
    list(GET shipped_plugins ${k} type)
    list(GET shipped_plugins ${next} plugin)
    install(FILES "$<TARGET_FILE:${plugin}>" DESTINATION "${destination}/plugins/${type}"
            COMPONENT ${component} ${ARGN})
  endforeach()
endfunction()
