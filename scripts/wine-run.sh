#!/usr/bin/env bash
# Runs a program of the Windows build under wine64, without a display: the emulator that CMake
# and CTest put in front of every Windows program (tests, build-time tools).
# Usage: scripts/wine-run.sh [--prefix=WINEPREFIX] [--alone] [--brief-server] PROGRAM.exe [ARGUMENT...]
# --alone: the program finds only the libraries and plugins of its own folder (an installed
# package), none of the toolchain's.
# --brief-server: the prefix's wine server ends as soon as its last program has, for a caller
# that waits for that (wineserver --wait) before it looks at what the programs left.
set -euo pipefail
wineprefix= alone= brief_server=
while :; do
    case ${1:-} in
        --prefix=*) wineprefix=${1#--prefix=}; shift ;;
        --alone) alone=1; shift ;;
        --brief-server) brief_server=1; shift ;;
        *) break ;;
    esac
done
toolchain=${MIRAVEL_WINDOWS_PREFIX:-${MIRAVEL_CACHE:-$HOME/.cache/miravel}/windows/current}
export WINEPREFIX=${wineprefix:-${MIRAVEL_CACHE:-$HOME/.cache/miravel}/wine}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono and no Gecko: their installers would ask on first use.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
if [ -z "$alone" ]; then
    gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
    export WINEPATH="$(windows_path "$toolchain/bin");$(windows_path "$gcc_dir");$(windows_path /usr/x86_64-w64-mingw32/lib)"
    export QT_PLUGIN_PATH="$(windows_path "$toolchain/plugins")"
else
    unset WINEPATH
fi

# Wine takes the Windows code page and locale from the locale's name, and the file names'
# encoding from the locale itself: a locale this machine lacks (ru_RU.UTF-8 for the Windows
# suite) would turn every non-ASCII file name into Latin-1. Such a locale is compiled once into
# a folder of ours, under a lock and complete before its name appears: the first tests of a
# fresh machine start at the same moment.
wanted_locale=${LC_ALL:-${LANG:-}}
case "$wanted_locale" in
    ''|C|C.*|POSIX) ;;
    *)
        charmap=$( (LC_ALL=$wanted_locale locale charmap) 2>/dev/null || true)
        if [ -z "$charmap" ] || [ "$charmap" = ANSI_X3.4-1968 ]; then
            locales=${MIRAVEL_CACHE:-$HOME/.cache/miravel}/locales
            if [ ! -d "$locales/$wanted_locale" ]; then
                mkdir -p "$locales"
                exec 8>"$locales/.lock"
                flock 8
                if [ ! -d "$locales/$wanted_locale" ]; then
                    name=${wanted_locale%%.*}
                    charset=${wanted_locale#*.}
                    rm -rf "$locales/$wanted_locale.new"
                    # Warnings about the locale's sources still give a usable locale.
                    localedef -c -i "$name" -f "${charset:-UTF-8}" "$locales/$wanted_locale.new" \
                        >/dev/null 2>&1 || true
                    if [ -d "$locales/$wanted_locale.new" ]; then
                        mv "$locales/$wanted_locale.new" "$locales/$wanted_locale"
                    else
                        echo "wine-run.sh: the locale $wanted_locale cannot be made (localedef)" >&2
                        exit 1
                    fi
                fi
                exec 8>&-
            fi
            export LOCPATH=$locales
        fi
        ;;
esac

# Without a display the programs run on Qt's offscreen platform, whose fonts on Windows are the
# files of one folder (QT_QPA_FONTDIR), not the system's: the folder holds links to this
# machine's fonts, the ones the Linux build sees through fontconfig.
#
# One prefix for one locale: wine rewrites the prefix's user locale (the decimal point among
# it) from the locale of every program it starts, so that a program of one locale started at
# the same time as one of another read the other's. The prefix named by --prefix belongs to the
# locale of the first program that uses it; a program of another locale gets a prefix of its
# own beside it, <prefix>.<locale>.
#
# A prefix, its font folder and its locale are made once, under a lock, so that tests started
# at the same time do not race.
Make_Prefix() {
    local fonts=$WINEPREFIX/miravel-fonts
    [ -f "$WINEPREFIX/.miravel-ready" ] && [ -d "$fonts" ] && [ -f "$WINEPREFIX/.miravel-locale" ] &&
        [ -f "$WINEPREFIX/.miravel-wine-fonts" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.miravel-ready" ]; then
        if ! wineboot --init >"$WINEPREFIX.log" 2>&1; then
            echo "wine-run.sh: wineboot could not make the prefix $WINEPREFIX:" >&2
            cat "$WINEPREFIX.log" >&2
            exit 1
        fi
        wineserver --wait || true
        touch "$WINEPREFIX/.miravel-ready"
    fi
    # Wine's own replacements of the system's fonts (MS Sans Serif in each code page, Tahoma...,
    # Debian's fonts-wine) in the system's Fonts folder, where Windows keeps them and where this
    # wine looks for the files its registry names: from its own data folder it loads none, and
    # a program asking for MS Sans Serif got whatever font of the host was nearest.
    if [ ! -f "$WINEPREFIX/.miravel-wine-fonts" ]; then
        mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
        for font in /usr/share/wine/fonts/*; do
            [ -e "$font" ] || continue
            [ -e "$WINEPREFIX/drive_c/windows/Fonts/${font##*/}" ] ||
                ln -s "$font" "$WINEPREFIX/drive_c/windows/Fonts/${font##*/}"
        done
        touch "$WINEPREFIX/.miravel-wine-fonts"
    fi
    if [ ! -d "$fonts" ]; then
        rm -rf "$fonts.new"
        mkdir -p "$fonts.new"
        # One name once: the first of two files of the same name wins.
        find /usr/share/fonts /usr/local/share/fonts \( -name '*.ttf' -o -name '*.otf' \) \
                -print 2>/dev/null | sort | while IFS= read -r font; do
            [ -e "$fonts.new/${font##*/}" ] || ln -s "$font" "$fonts.new/${font##*/}"
        done
        mv "$fonts.new" "$fonts"
    fi
    [ -f "$WINEPREFIX/.miravel-locale" ] || printf '%s\n' "$prefix_locale" >"$WINEPREFIX/.miravel-locale"
    exec 9>&-
}
prefix_locale=${LC_ALL:-${LANG:-C}}
given_prefix=$WINEPREFIX
for WINEPREFIX in "$given_prefix" "$given_prefix.$prefix_locale"; do
    Make_Prefix
    [ "$(cat "$WINEPREFIX/.miravel-locale")" = "$prefix_locale" ] && break
done
# Wine's server for the prefix stays a minute after its last program instead of three
# seconds: a program that came just as the server was going away lost it (status 1 and "wine
# client error:0: recvmsg: Connection reset by peer", once in some hundred runs one after
# another). A server already running keeps its own time; this one then leaves at once.
# A new server's first program starts wine's services (services.exe, winedevice.exe...), which
# keep that program's standard error as long as the server lives: whoever reads the program's
# output to its end (ctest, a pipe) would wait out the server's minute. A program with none of
# the caller's streams starts them instead (0.1 s when they already run).
if [ -z "$brief_server" ]; then
    wineserver -p60 >/dev/null 2>&1 || true
    wine hostname.exe </dev/null >/dev/null 2>&1 || true
fi
fonts=$WINEPREFIX/miravel-fonts
export QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-$(windows_path "$fonts")}

# Wine hands the Unix environment to the program except PATH, HOME, TEMP, TMP and every QT_ and
# VK_ variable, which reach it only under the name WINE<name> (WINEPATH above). The tests'
# QT_QPA_PLATFORM (with the offscreen screen's file) and the plugin path go that way.
while IFS= read -r name; do
    export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
exec wine "$@"
