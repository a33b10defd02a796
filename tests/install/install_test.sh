#!/bin/bash
# install_test.sh CASE BUILD_DIR CONFIG: installs or packages the built program into a temporary
# folder and checks the result as a user would meet it. Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
# The file names checked here are UTF-8 whatever the caller's locale; in the C locale dpkg-deb
# and tar would print them as octal escapes.
export LC_ALL=C.UTF-8
case_name=$1
build=$2
config=${3:-}

work=$(mktemp -d)
# The read-only case takes the write bit away; give it back so the folder can be removed.
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
# An unprivileged user must be able to reach the installed files and its own folders.
chmod 755 "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "SKIP: $*" >&2
    exit 77
}

# Installs the default components (the system-wide layout) under $work/prefix. The install
# writes the build's one install_manifest.txt, so cases running side by side take turns and each
# keeps its own copy ($work/manifest.txt).
install_prefix() {
    (
        flock 9
        cmake --install "$build" ${config:+--config "$config"} --prefix "$work/prefix" >"$work/install.log" 2>&1 &&
            cp "$build/install_manifest.txt" "$work/manifest.txt"
    ) 9>"$build/install-test.lock" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
}

# The program's folder must hold the programs, the agreement, the help and the icon.
check_program_folder() {
    local folder=$1
    local file
    for file in miravel miravel-measure "Лицензионное соглашение.txt" "Справка.doc" miravel.png \
        modules/miravel_qt_formats.so; do
        [ -e "$folder/$file" ] || fail "$folder/$file is missing"
    done
    [ -x "$folder/miravel" ] && [ -x "$folder/miravel-measure" ] || fail "the programs are not executable"
    # A Word 97 document starts with the compound-file signature.
    [ "$(head -c 8 "$folder/Справка.doc" | od -An -tx1 | tr -d ' \n')" = d0cf11e0a1b11ae1 ] ||
        fail "Справка.doc is not a word-processor document"
    [ -s "$folder/Лицензионное соглашение.txt" ] || fail "the agreement is empty"
}

# run_window AS_USER PROGRAM CONFIG_HOME [ARGUMENT...]: starts the window on the offscreen
# platform with a fresh environment and lets it close by itself; a message box (the agreement
# not found, say) makes it exit with 3 and is printed.
run_window() {
    local as_user=$1 program=$2 config_home=$3
    shift 3
    local home="$work/home"
    mkdir -p "$home" "$config_home"
    local -a env_line=(env -i "HOME=$home" "XDG_CONFIG_HOME=$config_home" "XDG_RUNTIME_DIR=$work/runtime"
        "PATH=/usr/bin:/bin" QT_QPA_PLATFORM=offscreen MIRAVEL_QUIT_AFTER_MS=300 LC_ALL=C.UTF-8)
    # A sanitizer build's settings go along.
    local name
    for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        [ -n "${!name:-}" ] && env_line+=("$name=${!name}")
    done
    mkdir -p -m 700 "$work/runtime"
    if [ "$as_user" = unprivileged ]; then
        chown -R nobody:nogroup "$home" "$config_home" "$work/runtime"
        env_line=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${env_line[@]}")
    fi
    timeout 60 "${env_line[@]}" "$program" "$@" >"$work/window.log" 2>&1
    local status=$?
    if [ $status -ne 0 ]; then
        cat "$work/window.log" >&2
        fail "$program ended with status $status"
    fi
}

# The settings file written on closing: the four keys, the agreement not yet accepted.
check_settings() {
    local file=$1
    [ -f "$file" ] || fail "no settings file at $file"
    local key
    for key in "\[Program_Settings\]" "Check_licence=0" "InitDir=" "Check_Analysis_File=0" "Check_All_Files=0"; do
        grep -q "^$key" "$file" || { cat "$file" >&2; fail "$file lacks $key"; }
    done
}

case "$case_name" in
portable_folder)
    # The portable component: the folder itself, which the user can write; everything stays in it.
    cmake --install "$build" ${config:+--config "$config"} --component portable --prefix "$work/Miravel" \
        >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
    check_program_folder "$work/Miravel"
    run_window self "$work/Miravel/miravel" "$work/config"
    check_settings "$work/Miravel/Settings.ini"
    [ ! -e "$work/config/Miravel" ] || fail "a writable program folder still used the user folder"
    ;;

missing_agreement)
    # The check the other cases rely on: a start-up error box is seen from outside.
    cmake --install "$build" ${config:+--config "$config"} --component portable --prefix "$work/Miravel" \
        >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
    rm "$work/Miravel/Лицензионное соглашение.txt"
    if (run_window self "$work/Miravel/miravel" "$work/config") 2>/dev/null; then
        fail "a missing agreement went unreported"
    fi
    grep -q "Ошибка функции Form_Load №53" "$work/window.log" || { cat "$work/window.log" >&2; fail "no Form_Load box"; }
    # Start-up was already past the settings, so closing still writes them.
    check_settings "$work/Miravel/Settings.ini"
    ;;

file_argument)
    # "miravel FILE", as a file manager's "Open with" starts it: the agreement gate first, then
    # the file opens as the open command opens it.
    cmake --install "$build" ${config:+--config "$config"} --component portable --prefix "$work/Miravel" \
        >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
    printf 'not a picture\n' >"$work/notes.jpg"
    if (run_window self "$work/Miravel/miravel" "$work/config" "$work/notes.jpg") 2>/dev/null; then
        fail "the agreement gate did not speak"
    fi
    grep -q "message box: Для работы с программой ознакомьтесь" "$work/window.log" ||
        { cat "$work/window.log" >&2; fail "no agreement message"; }
    sed -i 's/^Check_licence=0/Check_licence=1/' "$work/Miravel/Settings.ini"
    if (run_window self "$work/Miravel/miravel" "$work/config" "$work/notes.jpg") 2>/dev/null; then
        fail "a file that is no picture went unreported"
    fi
    grep -q "message box: Ошибка функции Processing №481" "$work/window.log" ||
        { cat "$work/window.log" >&2; fail "no Processing box for the file named"; }
    ;;

system_install)
    # The system-wide layout: the folder under lib/miravel, reached through the link in bin.
    install_prefix
    check_program_folder "$work/prefix/lib/miravel"
    [ "$(readlink "$work/prefix/bin/miravel")" = ../lib/miravel/miravel ] || fail "bin/miravel is not a relative link"
    [ "$(readlink "$work/prefix/bin/miravel-measure")" = ../lib/miravel/miravel-measure ] ||
        fail "bin/miravel-measure is not a relative link"
    "$work/prefix/bin/miravel-measure" --version >"$work/version.txt" || fail "miravel-measure --version failed"
    grep -q "$MIRAVEL_VERSION_TEXT" "$work/version.txt" || fail "miravel-measure --version: $(cat "$work/version.txt")"
    # Started through the link, as from the PATH: the folder is the link's target.
    run_window self "$work/prefix/bin/miravel" "$work/config"
    check_settings "$work/prefix/lib/miravel/Settings.ini"
    ;;

uninstall)
    # What cmake --install put in place is listed in install_manifest.txt, the links included,
    # and removing what it lists leaves only empty folders.
    install_prefix
    manifest="$work/manifest.txt"
    [ -s "$manifest" ] || fail "no install_manifest.txt"
    grep -qxF "$work/prefix/bin/miravel" "$manifest" || fail "the manifest lacks the link bin/miravel"
    xargs -d '\n' rm -f -- <"$manifest"
    left=$(find "$work/prefix" ! -type d)
    [ -z "$left" ] || fail "left after removing what the manifest lists: $left"
    ;;

readme_uninstall)
    # The README's steps to uninstall, run as they are written (sudo aside) against an install
    # into a temporary prefix, leave nothing of Miravel: no file, and none of its own folders
    # (the shared ones, bin/ or share/icons/..., belong to every program of the prefix).
    install_prefix
    readme="$(dirname "$0")/../../README.md"
    steps=$(awk '/^To uninstall it,/ { found = 1 } found && /^```sh$/ { inside = 1; next }
                 inside && /^```$/ { exit } inside { print }' "$readme")
    [ -n "$steps" ] || fail "no uninstall steps found in README.md"
    printf '%s\n' "$steps" | grep -q 'install_manifest.txt' || fail "the steps do not use the manifest"
    # Run from a checkout's top: its build/release holds this install's manifest, and the
    # prefix the README names is the test's own.
    mkdir -p "$work/checkout/build/release"
    cp "$work/manifest.txt" "$work/checkout/build/release/install_manifest.txt"
    (cd "$work/checkout" &&
        printf '%s\n' "$steps" | sed -e 's/^sudo //' -e "s#/usr/local#$work/prefix#g" | bash -e) ||
        fail "the README's uninstall steps failed"
    left=$(find "$work/prefix" ! -type d; find "$work/prefix" -type d -iname '*miravel*')
    [ -z "$left" ] || fail "left after the README's uninstall steps: $left"
    ;;

read_only_folder)
    # The program's folder cannot be written: the settings go to $XDG_CONFIG_HOME/Miravel.
    install_prefix
    if [ "$(id -u)" -eq 0 ]; then
        # root writes anywhere; the user who meets a system-wide install is an ordinary one.
        command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 || skip "no setpriv or no user nobody"
        setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$work/prefix/lib/miravel/miravel" ||
            skip "the user nobody cannot reach $work (TMPDIR inside a private folder?)"
        user=unprivileged
    else
        chmod a-w "$work/prefix/lib/miravel"
        user=self
    fi
    run_window $user "$work/prefix/bin/miravel" "$work/config"
    check_settings "$work/config/Miravel/Settings.ini"
    [ ! -e "$work/prefix/lib/miravel/Settings.ini" ] || fail "Settings.ini was written into the read-only folder"
    ;;

portable_archive)
    command -v cpack >/dev/null || skip "no cpack"
    (cd "$build" && cpack -G TGZ -B "$work/packages" ${config:+-C "$config"}) >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G TGZ failed"; }
    archive=$(ls "$work"/packages/*.tar.gz) || fail "no archive made"
    mkdir "$work/unpacked"
    tar -xzf "$archive" -C "$work/unpacked" || fail "the archive does not unpack"
    # One folder, the program's own, and nothing beside it.
    [ "$(ls "$work/unpacked")" = Miravel ] || fail "the archive holds: $(ls "$work/unpacked")"
    [ "$(find "$work/unpacked/Miravel" -mindepth 1 | wc -l)" -eq 7 ] ||
        fail "unexpected files: $(find "$work/unpacked/Miravel" -mindepth 1)"
    check_program_folder "$work/unpacked/Miravel"
    run_window self "$work/unpacked/Miravel/miravel" "$work/config"
    check_settings "$work/unpacked/Miravel/Settings.ini"
    ;;

deb_package)
    command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || skip "no dpkg-deb or dpkg-shlibdeps"
    (cd "$build" && cpack -G DEB -B "$work/packages" ${config:+-C "$config"}) >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
    deb=$(ls "$work"/packages/miravel_*.deb) || fail "no .deb made"
    dpkg-deb --contents "$deb" >"$work/contents.txt" || fail "dpkg-deb --contents failed"
    expected=(
        "./usr/lib/miravel/miravel"
        "./usr/lib/miravel/miravel-measure"
        "./usr/lib/miravel/Лицензионное соглашение.txt"
        "./usr/lib/miravel/Справка.doc"
        "./usr/lib/miravel/miravel.png"
        "./usr/lib/miravel/modules/miravel_qt_formats.so"
        "./usr/bin/miravel -> ../lib/miravel/miravel"
        "./usr/bin/miravel-measure -> ../lib/miravel/miravel-measure"
        "./usr/share/applications/$MIRAVEL_APP_ID.desktop"
        "./usr/share/metainfo/$MIRAVEL_APP_ID.metainfo.xml"
        "./usr/share/doc/miravel/copyright"
        "./usr/share/doc/miravel/changelog.gz"
        "./usr/share/bash-completion/completions/miravel-measure"
    )
    for page in miravel miravel-measure; do
        expected+=("./usr/share/man/man1/$page.1.gz" "./usr/share/man/ru/man1/$page.1.gz")
    done
    for size in 16 22 24 32 48 64 128 256; do
        expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/miravel.png")
    done
    for entry in "${expected[@]}"; do
        grep -qF -- " $entry" "$work/contents.txt" || { cat "$work/contents.txt" >&2; fail "the .deb lacks $entry"; }
    done
    # Nothing outside /usr (a staging folder left in the paths would show here).
    if grep -v ' \./usr/\| \./$' "$work/contents.txt" >&2; then fail "the .deb holds files outside /usr"; fi
    depends=$(dpkg-deb --field "$deb" Depends)
    for package in libqt6widgets6 libqt6gui6 libqt6core6 libqt6printsupport6 qt6-qpa-plugins libc6; do
        [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
            fail "Depends lacks $package: $depends"
    done
    [ "$(dpkg-deb --field "$deb" Version)" = "$MIRAVEL_FILE_VERSION" ] || fail "the package version is not $MIRAVEL_FILE_VERSION"
    ;;

deb_lintian)
    # Debian's own checker finds no error and no warning in the package.
    command -v lintian >/dev/null || skip "lintian is not installed"
    command -v dpkg-shlibdeps >/dev/null || skip "no dpkg-shlibdeps"
    (cd "$build" && cpack -G DEB -B "$work/packages" ${config:+-C "$config"}) >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
    deb=$(ls "$work"/packages/miravel_*.deb) || fail "no .deb made"
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }
    ;;

desktop_entry)
    command -v desktop-file-validate >/dev/null || skip "desktop-file-validate is not installed (desktop-file-utils)"
    install_prefix
    entry="$work/prefix/share/applications/$MIRAVEL_APP_ID.desktop"
    desktop-file-validate "$entry" || fail "desktop-file-validate found faults in $entry"
    # A file manager's "Open with" hands the file over; the window's class ties it to the entry.
    for line in "Name=Miravel" "Exec=miravel %f" "Icon=miravel" "Comment=$MIRAVEL_DESCRIPTION" \
        "MimeType=image/jpeg;image/bmp;image/gif;" "StartupWMClass=Miravel"; do
        grep -qxF "$line" "$entry" || fail "$entry lacks $line"
    done
    grep -q '^Categories=\(.*;\)\?Graphics;' "$entry" || fail "$entry is not in the Graphics category"
    ;;

metainfo)
    command -v appstreamcli >/dev/null || skip "appstreamcli is not installed (appstream)"
    install_prefix
    metainfo="$work/prefix/share/metainfo/$MIRAVEL_APP_ID.metainfo.xml"
    appstreamcli validate --pedantic --no-net "$metainfo" >"$work/validate.log" 2>&1 ||
        { cat "$work/validate.log" >&2; fail "appstreamcli validate found faults"; }
    # Pedantic hints and warnings count as faults too; the validator's infos do not.
    if grep -E '^[EWP]: ' "$work/validate.log" >&2; then fail "appstreamcli validate --pedantic is not clean"; fi
    # Software centres show the screenshot and offer the program for the files it opens.
    grep -qF '<screenshot type="default">' "$metainfo" || fail "no default screenshot"
    for type in image/jpeg image/bmp image/gif; do
        grep -qF "<mediatype>$type</mediatype>" "$metainfo" || fail "the media type $type is not provided"
        grep -q "^MimeType=.*$type;" "$work/prefix/share/applications/$MIRAVEL_APP_ID.desktop" ||
            fail "the desktop entry does not open $type"
    done
    appstreamcli validate-tree --no-net "$work/prefix" || fail "appstreamcli validate-tree found faults"
    grep -qF "<release version=\"$MIRAVEL_FILE_VERSION\"" "$metainfo" || fail "no release $MIRAVEL_FILE_VERSION"
    grep -qF "$MIRAVEL_DESCRIPTION" "$metainfo" || fail "the description text is missing"
    ;;

*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
