#!/usr/bin/env bash
# Runs a test program on a private X server (Xvfb) under openbox, once at 96 dots per inch and
# then, for the tests named in --dpi-filter, again at 110, 120 and 144. Given a screen size and
# scale factors, it runs only the tests of the filter instead, on a screen of that size, once
# for each of Qt's scale factors (QT_SCALE_FACTOR, fractional scaling). Exit status 77 (a
# skipped test for CTest) when Xvfb, openbox or the X11 tools the tests use are missing.
#   with_window_manager.sh PROGRAM DPI_FILTER [WIDTHxHEIGHT SCALE...]
set -uo pipefail
program=$1
dpi_filter=$2
screen=${3:-1920x1080}
scales=("${@:4}")
for tool in Xvfb openbox xprop xwininfo xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid= openbox_pid=
cleanup() {
    [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display itself and writes its number.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { cat "$work/openbox.log"; exit 1; }

status=0
if [ ${#scales[@]} -gt 0 ]; then
    for scale in "${scales[@]}"; do
        echo "== $screen at the scale factor $scale"
        QT_SCALE_FACTOR=$scale "$program" --gtest_filter="$dpi_filter" || status=1
    done
else
    "$program" || status=1
    for dpi in 110 120 144; do
        echo "== at $dpi dpi"
        QT_FONT_DPI=$dpi "$program" --gtest_filter="$dpi_filter" || status=1
    done
fi
if [ $status -ne 0 ]; then
    echo "== openbox said:"
    cat "$work/openbox.log"
fi
exit $status
