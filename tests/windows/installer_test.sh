#!/usr/bin/env bash
# The NSIS installer under wine: a silent install into Program Files with its Start-menu entry,
# the installed program started headless, and a silent uninstall that leaves nothing of the
# program behind. Not yet passing (nothing gets installed under wine64), so not registered.
# Usage: installer_test.sh BUILD_DIR WINE_RUN WINEPREFIX_FOR_THE_TEST
set -euo pipefail
build=$1 wine_run=$2 prefix=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G NSIS -B "$work" >/dev/null || fail "cpack -G NSIS failed"
setup=$(ls "$work"/miravel-*-setup.exe)
run() { "$wine_run" --prefix="$prefix" "$@"; }
run "$setup" /S || fail "the silent install failed"
WINEPREFIX=$prefix wineserver --wait || true
folder="$prefix/drive_c/Program Files/Miravel"
for file in miravel.exe miravel-measure.exe Qt6Core.dll qt.conf plugins/platforms/qwindows.dll \
            "Лицензионное соглашение.txt" "Справка.doc" Uninstall.exe; do
    [ -e "$folder/$file" ] || fail "not installed: $file"
done
find "$prefix/drive_c" -path "*Start Menu*" -name "Miravel.lnk" | grep -q . ||
    fail "no Start-menu entry"

# Started headless: the offscreen platform of the build (the package ships the Windows one).
version=$(QT_PLUGIN_PATH="Z:${build//\//\\}\\bin\\plugins" run "$folder/miravel-measure.exe" --version | tr -d '\r')
[ "$version" = "miravel-measure $MIRAVEL_VERSION_TEXT" ] || fail "miravel-measure --version: $version"
QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="Z:${build//\//\\}\\bin\\plugins" MIRAVEL_QUIT_AFTER_MS=1500 \
    run "$folder/miravel.exe" || fail "the installed program did not start and end cleanly"

run "$folder/Uninstall.exe" /S || fail "the silent uninstall failed"
WINEPREFIX=$prefix wineserver --wait || true
for _ in $(seq 1 30); do [ -e "$folder/miravel.exe" ] || break; sleep 1; done
left=$(cd "$prefix/drive_c/Program Files" && find Miravel 2>/dev/null | grep -v -x -e Miravel -e Miravel/Settings.ini || true)
[ -z "$left" ] || fail "left behind: $left"
! find "$prefix/drive_c" -path "*Start Menu*" -name "Miravel.lnk" | grep -q . ||
    fail "the Start-menu entry is still there"
echo "installed, started and uninstalled"
