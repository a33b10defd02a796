#!/usr/bin/env bash
# The window against the command line on the same folder of photo-like 24-megapixel JPEGs: a
# folder run in the window (its two-second pause left out) against miravel-measure --jobs 1,
# and one analysis run in the window against the same analysis outside it.
#
#   bench/window_run.sh [--preset NAME | --bin FOLDER] [--runs N] [--images N] [--xvfb]
#                       [--analysis-only]
#
# The window runs on Qt's offscreen platform; with --xvfb on a private X server (Xvfb, a
# 1920 x 1080 screen) through Qt's X11 platform, as on a desktop, where every repaint goes to
# the display server. --analysis-only leaves the folder run out.
#
# Needs miravel-measure and miravel_window_bench built in the same folder, and python3-pil to
# make the images (cached in $MIRAVEL_BENCH_CACHE, default $TMPDIR/miravel-bench).

set -euo pipefail

# The decoder, the peers and the image maker come from Debian packages.
bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/deps.sh" debian-packages-bench.txt

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
preset=dev
bin=
runs=5
count=4
xvfb=
only=()
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --bin) bin=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --images) count=$2; shift 2 ;;
        --xvfb) xvfb=1; shift ;;
        --analysis-only) only=(--analysis-only); shift ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) echo "window_run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$bin" ] || bin=$root/build/$preset/bin
for exe in miravel-measure miravel_window_bench; do
    if [ ! -x "$bin/$exe" ]; then
        echo "window_run.sh: $bin/$exe not found; build it first" >&2
        exit 2
    fi
done
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" -c "import PIL" 2>/dev/null || { echo "window_run.sh: needs python3-pil" >&2; exit 2; }

cache=${MIRAVEL_BENCH_CACHE:-${TMPDIR:-/tmp}/miravel-bench}
folder=$cache/window-24mp-$count
mkdir -p "$folder"
for k in $(seq 1 "$count"); do
    f=$folder/photo$k.jpg
    [ -s "$f" ] || { "$py" "$here/make_photo.py" "$f.tmp" 5656 4242 "$k" && mv "$f.tmp" "$f"; }
done
# Warm the page cache so both sides read the files from memory.
cat "$folder"/*.jpg >/dev/null

run=("$bin/miravel_window_bench" --measure "$bin/miravel-measure" --runs "$runs" "${only[@]}" "$folder")
if [ -n "$xvfb" ]; then
    command -v xvfb-run >/dev/null || { echo "window_run.sh: --xvfb needs xvfb-run (xvfb)" >&2; exit 2; }
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "${run[@]}"
else
    "${run[@]}"
fi
