#!/usr/bin/env bash
# The NSIS installer under wine64, in a wine prefix of its own: the package made from this build,
# Miravel's own and in Russian (its pages, pictures, version blocks and Start-menu entries), a
# silent install into Program Files with its Start-menu entries and its uninstaller registered,
# the installed programs started headless with nothing but their own folder, the user's own
# settings made, and a silent uninstall that leaves nothing behind but those settings.
# Usage: installer_test.sh BUILD_DIR WINE_RUN
set -euo pipefail
build=$(cd "$1" && pwd) wine_run=$(realpath "$2")
work=$build/installer-test
prefix=$work/wine
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() {
    echo "FAIL: $*" >&2
    echo "(the package and the wine prefix are kept in $work)" >&2
    exit 1
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# The programs run as on a Russian Windows (code page 1251), as the rest of the Windows suite.
# Each step waits for the prefix's wine server to end (settle): it must not stay for long.
run() { LC_ALL=ru_RU.UTF-8 "$wine_run" --prefix="$prefix" --brief-server "$@"; }
settle() { WINEPREFIX=$prefix wineserver --wait || true; }
files_of() { (cd "$prefix/drive_c" && find . | LC_ALL=C sort); }

# The package, made from the build as `cpack -G NSIS` makes it.
cpack --config "$build/CPackConfig.cmake" -G NSIS -B "$work/package" >"$work/cpack.log" 2>&1 ||
    fail "cpack -G NSIS failed: $(tail -5 "$work/cpack.log")"
setup=$(echo "$work"/package/miravel-*-setup.exe)
[ -f "$setup" ] || fail "cpack made no miravel-*-setup.exe"
staged=$(echo "$work"/package/_CPack_Packages/*/NSIS/miravel-*-setup/program)
script=$(echo "$work"/package/_CPack_Packages/*/NSIS/project.nsi)
# A 64-bit installer: the PE header's machine is x86-64 (wine64 runs no 32-bit program, and a
# 32-bit installer would go to the 32-bit Program Files).
pe=$(od -An -tu4 -j60 -N4 "$setup" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$setup" | tr -d ' ')
[ "$machine" = 8664 ] || fail "the installer is not a 64-bit program (machine $machine)"
# The interactive install shows the agreement: its page is in the script, with the text of the
# agreement the program ships (Windows-1251 there, UTF-8 with a byte-order mark here).
page=$(sed -n 's/.*MUI_PAGE_LICENSE "\(.*\)".*/\1/p' "$script")
[ -n "$page" ] || fail "the installer has no agreement page"
tail -c +4 "$page" | iconv -f UTF-8 -t CP1251 | cmp -s - "$staged/Лицензионное соглашение.txt" ||
    fail "the agreement page does not show the shipped agreement"

# Miravel's own installer, in Russian only: our text at the foot of its pages, not NSIS's; its
# pictures the ones drawn from the program's icon; the options page's texts in Russian, as
# UTF-16 with its byte-order mark (read as the system reads an INI file).
version_text=$(sed -n 's/^#define MIRAVEL_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/common/version.h")
file_version=$(sed -n 's/^#define MIRAVEL_FILE_VERSION "\(.*\)"$/\1/p' "$build/generated/common/version.h")
[ -n "$version_text" ] && [ -n "$file_version" ] || fail "no version in $build/generated/common/version.h"
languages=$(grep -o '^ *!insertmacro MUI_LANGUAGE "[^"]*"' "$script" | sed 's/.*"\(.*\)"/\1/')
[ "$languages" = Russian ] || fail "the installer's languages: $(echo $languages | head -c 200)"
grep -q "^ *BrandingText \"Miravel $version_text\"$" "$script" || fail "the installer's foot is not ours"
for picture in "MUI_WELCOMEFINISHPAGE_BITMAP:installer-welcome.bmp" \
               "MUI_UNWELCOMEFINISHPAGE_BITMAP:installer-welcome.bmp" \
               "MUI_HEADERIMAGE_BITMAP:installer-header.bmp"; do
    grep -q -F "!define ${picture%%:*} \"$build/dist/icons/${picture#*:}\"" "$script" ||
        fail "the installer's ${picture%%:*} is not the program's ${picture#*:}"
done
options=$(sed -n 's/.*MUI_INSTALLOPTIONS_EXTRACT_AS "\([^"]*\)" "NSIS.InstallOptions.ini".*/\1/p' "$script")
[ -f "$options" ] || fail "the options page's texts are not the program's own"
[ "$(head -c 2 "$options" | od -An -tx1 | tr -d ' ')" = fffe ] || fail "$options is not UTF-16"
iconv -f UTF-16 -t UTF-8 "$options" | grep -q 'Text=Не добавлять Miravel в системный путь PATH' ||
    fail "the options page is not in Russian"
english=$(iconv -f UTF-16 -t UTF-8 "$options" | grep -E '^Text=(By default|Do not|Add|Create) ' || true)
[ -z "$english" ] || fail "the options page has English in it: $english"

# The version block of a program, as the system's file properties show it: the fixed file
# version, then "key=value" for each string of its Russian block.
version_block() {
    /usr/bin/python3 - "$1" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
fixed = pe.VS_FIXEDFILEINFO[0]
print("%d.%d.%d.%d" % (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                       fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF))
for info in pe.FileInfo[0]:
    if info.Key == b"StringFileInfo":
        for table in info.StringTable:
            if table.LangID.decode().lower().startswith("0419"):
                for key, value in table.entries.items():
                    print(key.decode() + "=" + value.decode())
PY
}
check_version_block() {
    local block
    block=$(version_block "$1") || fail "no version block in $1"
    [ "$(head -n1 <<<"$block")" = "$file_version" ] || fail "$1: file version $(head -n1 <<<"$block")"
    for field in "ProductName=Miravel" "CompanyName=Miravel" "FileVersion=$version_text" \
                 "ProductVersion=$version_text" "FileDescription=Установка и удаление Miravel"; do
        grep -q -x -F "$field" <<<"$block" || fail "$1 has no $field in its version block: $block"
    done
}
check_version_block "$setup"

# A fresh prefix and the files it holds before the install.
appdata=$(run cmd /c echo %APPDATA% | tr -d '\r')
[[ $appdata == C:\\* ]] || fail "no application-data folder in the new prefix: $appdata"
appdata=$prefix/drive_c/$(printf '%s' "${appdata#C:\\}" | tr '\\' /)
settle
files_of >"$work/before.txt"

run "$setup" /S || fail "the silent install failed"
settle

# Everything of the package, and only that, in the 64-bit Program Files, beside the uninstaller.
folder="$prefix/drive_c/Program Files/Miravel"
[ -d "$folder" ] || fail "nothing was installed into Program Files"
[ ! -e "$prefix/drive_c/Program Files (x86)/Miravel" ] || fail "installed into Program Files (x86)"
for file in miravel.exe miravel-measure.exe Qt6Core.dll qt.conf plugins/platforms/qwindows.dll \
            "Лицензионное соглашение.txt" "Справка.doc" Uninstall.exe; do
    [ -f "$folder/$file" ] || fail "not installed: $file"
done
[ ! -e "$folder/plugins/platforms/qoffscreen.dll" ] || fail "the package ships the offscreen platform"
expected=$( (cd "$staged" && find . -mindepth 1; echo ./Uninstall.exe) | LC_ALL=C sort)
installed=$(cd "$folder" && find . -mindepth 1 | LC_ALL=C sort)
[ "$installed" = "$expected" ] ||
    fail "the installed files are not the package's: $(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]' | head -5)"
(cd "$staged" && find . -type f) | while IFS= read -r file; do
    cmp -s "$staged/$file" "$folder/$file" || fail "installed differently: $file"
done

# The Start-menu entries (all users'): "Miravel" starts miravel.exe in the installation folder,
# "Удалить Miravel" its uninstaller; nothing else, nothing in English.
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Miravel"
entry="$menu/Miravel.lnk"
[ -f "$entry" ] || fail "no Start-menu entry"
grep -a -q -F 'C:\Program Files\Miravel\miravel.exe' "$entry" ||
    fail "the Start-menu entry does not start C:\\Program Files\\Miravel\\miravel.exe"
[ -f "$menu/Удалить Miravel.lnk" ] || fail "no Start-menu entry \"Удалить Miravel\""
grep -a -q -F 'C:\Program Files\Miravel\Uninstall.exe' "$menu/Удалить Miravel.lnk" ||
    fail "\"Удалить Miravel\" does not start the uninstaller"
entries=$(cd "$menu" && ls | LC_ALL=C sort)
[ "$entries" = "$(printf '%s\n' Miravel.lnk "Удалить Miravel.lnk" | LC_ALL=C sort)" ] ||
    fail "the Start-menu folder holds: $entries"
# The uninstaller carries the installer's version block (NSIS writes it from the installer).
check_version_block "$folder/Uninstall.exe"

# The uninstaller is registered with the system, under the program's display name.
key=$(awk '/^\[/ { inside = ($0 ~ /^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Miravel\]/) }
           inside' "$prefix/system.reg")
grep -q -F '"UninstallString"="\"C:\\Program Files\\Miravel\\Uninstall.exe\""' <<<"$key" ||
    fail "the uninstaller is not registered: $key"
grep -q '^"DisplayName"="Miravel ' <<<"$key" || fail "the registration has no display name: $key"
# What Programs and Features shows: the publisher, the version, the program's icon and the size
# of the installed folder (in KB, within 5 % of what the files take).
for value in '"Publisher"="Miravel"' "\"DisplayVersion\"=\"$file_version\"" \
             '"DisplayIcon"="C:\\Program Files\\Miravel\\miravel.exe"'; do
    grep -q -x -F "$value" <<<"$key" || fail "the registration has no $value: $key"
done
size=$(sed -n 's/^"EstimatedSize"=dword:\([0-9a-f]*\)$/\1/p' <<<"$key")
[ -n "$size" ] || fail "the registration has no size: $key"
size=$((16#$size)) files_size=$(du -s -k --apparent-size "$folder" | cut -f1)
[ $((size * 100)) -ge $((files_size * 95)) ] && [ $((size * 100)) -le $((files_size * 105)) ] ||
    fail "the registered size is $size KB, the installed files take $files_size KB"

# The installed programs, started with nothing but their folder; the window on the offscreen
# platform of the build, given in a folder of its own. Wine hands QT_ variables to a program
# only under the name WINEQT_..., so both names are set.
mkdir -p "$work/offscreen/platforms"
cp "$build/bin/plugins/platforms/qoffscreen.dll" "$work/offscreen/platforms/"
export QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$(windows_path "$work/offscreen")
export WINEQT_QPA_PLATFORM=$QT_QPA_PLATFORM WINEQT_PLUGIN_PATH=$QT_PLUGIN_PATH
# A picture of 4 x 2 pure red pixels, a 24-bit BMP.
{
    printf 'BM\x4e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
    printf '\x28\x00\x00\x00\x04\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00'
    printf '\x00\x00\x00\x00\x18\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00'
    printf '\x00\x00\x00\x00\x00\x00\x00\x00'
    for _ in 1 2 3 4 5 6 7 8; do printf '\x00\x00\xff'; done
} >"$work/red.bmp"
picture=$(windows_path "$work/red.bmp")
version=$(run --alone "$folder/miravel-measure.exe" --version | tr -d '\r') ||
    fail "the installed miravel-measure.exe does not start"
built_version=$(run "$build/bin/miravel-measure.exe" --version | tr -d '\r')
[ "$version" = "$built_version" ] || fail "miravel-measure --version: $version, built: $built_version"
csv=$(run --alone "$folder/miravel-measure.exe" --format csv "$picture" | tr -d '\r') ||
    fail "the installed miravel-measure.exe failed on a BMP"
built_csv=$(run "$build/bin/miravel-measure.exe" --format csv "$picture" | tr -d '\r')
[ "$csv" = "$built_csv" ] || fail "the installed miravel-measure.exe measures differently: $csv"
# All red, no green or blue; flat, so no contrast and no sharpness; no error.
IFS=, read -r _ width height red green blue _ contrast sharpness error <<<"$(sed -n 2p <<<"$csv")"
[ "$width,$height,$red,$green,$blue,$contrast,$sharpness,$error" = "4,2,100,0,0,0,0," ] ||
    fail "the red picture measured as: $csv"

# The window: starts, closes by itself and writes its settings on closing; with the agreement
# accepted there it opens the picture given to it. A message box makes the exit status 3.
window() { MIRAVEL_QUIT_AFTER_MS=1500 run --alone "$folder/miravel.exe" "$@"; }
# A GUI program: what it writes on its standard error reaches the stream its starter gave it;
# Qt's own messages never do (they are for the debugger), even with all of Qt's notes turned
# on, unless a developer asks for them there as Qt's own rule has it.
rules='qt.*.debug=true'
QT_LOGGING_RULES=$rules WINEQT_LOGGING_RULES=$rules window 2>"$work/window.err" ||
    fail "the installed miravel.exe did not start and end cleanly"
# (Less the shell's own warning where this machine lacks the locale wine-run.sh compiles.)
said=$(grep -v '^bash: warning: setlocale: ' "$work/window.err" || true)
[ -z "$said" ] || fail "the window wrote on its standard error: $(head -3 <<<"$said")"
QT_LOGGING_RULES=$rules WINEQT_LOGGING_RULES=$rules QT_FORCE_STDERR_LOGGING=1 \
    WINEQT_FORCE_STDERR_LOGGING=1 window 2>"$work/window.err" ||
    fail "the installed miravel.exe did not start and end cleanly"
grep -q '^qt\.' "$work/window.err" || fail "QT_FORCE_STDERR_LOGGING=1 brought none of Qt's notes"
settings=
for place in "$folder" "$appdata/Miravel"; do
    [ -f "$place/Settings.ini" ] && settings=$place/Settings.ini
done
[ -n "$settings" ] || fail "the installed miravel.exe wrote no Settings.ini on closing"
grep -q '^Check_licence=0' "$settings" || fail "unexpected settings: $(cat "$settings")"
sed -i 's/^Check_licence=0/Check_licence=1/' "$settings"
window "$picture" || fail "the installed miravel.exe did not open $picture"
# A picture that is not there: the box is reported on the standard error the starter gave, and
# the exit status says a box was open.
status=0
window "$(windows_path "$work/нет такого.bmp")" 2>"$work/box.err" || status=$?
[ "$status" = 3 ] || fail "a box open at the end gave the exit status $status, not 3"
grep -q -F "miravel: message box: Ошибка функции Processing №53," "$work/box.err" ||
    fail "the box was not reported on standard error: $(cat "$work/box.err")"

# The user's own settings in the user's folder for the program, where the program keeps them
# when it may not write into its own folder (on Windows, under Program Files).
mkdir -p "$appdata/Miravel"
printf '[Program_Settings]\r\nCheck_licence=1\r\nInitDir=C:\\\r\nCheck_Analysis_File=1\r\nCheck_All_Files=0\r\n' \
    >"$appdata/Miravel/Settings.ini"
cp "$appdata/Miravel/Settings.ini" "$work/user-settings.ini"

run "$folder/Uninstall.exe" /S || fail "the silent uninstall failed"
settle
# The uninstaller runs from a copy of itself in the temporary folder, which the system deletes
# when it next starts: a start of the prefix.
run wineboot >/dev/null 2>&1 || true
settle

# Nothing left but the settings: the user's, and the ones the program wrote into its folder if it
# could (wine lets it; Windows does not under Program Files); of the uninstaller's copy only the
# empty folder the system leaves in the temporary folder.
files_of >"$work/after.txt"
user_folder=.${appdata#"$prefix/drive_c"}/Miravel
left_behind() {
    local path
    LC_ALL=C comm -13 "$work/before.txt" "$work/after.txt" | while IFS= read -r path; do
        case $path in
            "./Program Files/Miravel" | "./Program Files/Miravel/Settings.ini") ;;
            "$user_folder" | "$user_folder/Settings.ini") ;;
            ./users/*/Temp/~nsu*.tmp)
                [ -z "$(ls -A "$prefix/drive_c/$path")" ] || echo "$path" ;;
            *) echo "$path" ;;
        esac
    done
}
left=$(left_behind)
[ -z "$left" ] || fail "left behind: $left"
gone=$(LC_ALL=C comm -23 "$work/before.txt" "$work/after.txt")
[ -z "$gone" ] || fail "the install or uninstall removed: $gone"
cmp -s "$work/user-settings.ini" "$appdata/Miravel/Settings.ini" ||
    fail "the user's settings were changed"
registry=$(grep -i -n 'miravel' "$prefix/system.reg" "$prefix/user.reg" || true)
[ -z "$registry" ] || fail "left in the registry: $registry"

cd "$build"
rm -rf "$work"
echo "installed, started and uninstalled"
