#!/usr/bin/env bash
# Whole-process speed of miravel-measure against the JPEG decoder alone (djpeg) and the peers
# that are installed, on photo-like JPEGs it makes itself; then --jobs scaling on a folder of 64
# images and peak memory. Prints medians and ratios.
#
#   bench/run.sh [--preset NAME | --measure PATH] [--runs N] [--sizes "12 24 48"] [--no-jobs]
#
# The images are cached in $MIRAVEL_BENCH_CACHE (default: $TMPDIR/miravel-bench).

set -euo pipefail

# The decoder, the peers and the image maker come from Debian packages.
bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/deps.sh" debian-packages-bench.txt

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
preset=dev
measure=
runs=5
peer_runs=3
sizes="12 24 48"
jobs_run=1
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --measure) measure=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --peer-runs) peer_runs=$2; shift 2 ;;
        --sizes) sizes=$2; shift 2 ;;
        --no-jobs) jobs_run=0; shift ;;
        -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
        *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$measure" ] || measure=$root/build/$preset/bin/miravel-measure
if [ ! -x "$measure" ]; then
    echo "run.sh: $measure not found; build it first (cmake --build --preset $preset)" >&2
    exit 2
fi
command -v djpeg >/dev/null || { echo "run.sh: djpeg missing (Debian package libjpeg-turbo-progs)" >&2; exit 2; }

# Debian's interpreter, where python3-pil lives (a python3 earlier on PATH may lack it).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
have_pil=0
"$py" -c "import PIL" 2>/dev/null && have_pil=1
# ImageMagick's own identify, not a stand-in of the same name.
magick_identify=
for c in /usr/bin/identify-im6.q16 /usr/bin/identify /usr/bin/magick; do
    if [ -x "$c" ] && "$c" -version 2>/dev/null | grep -q ImageMagick; then magick_identify=$c; break; fi
done
[ "$magick_identify" = /usr/bin/magick ] && magick_identify="/usr/bin/magick identify"

cache=${MIRAVEL_BENCH_CACHE:-${TMPDIR:-/tmp}/miravel-bench}
mkdir -p "$cache"

# Width and height of a 4:3 frame of the given megapixels.
frame() {
    case "$1" in
        12) echo "4000 3000" ;;
        24) echo "5656 4242" ;;
        48) echo "8000 6000" ;;
        *) local w; w=$("$py" -c "import math; print(int(math.sqrt($1e6*4/3)))"); echo "$w $((w * 3 / 4))" ;;
    esac
}

make_image() {  # path megapixels seed
    [ -s "$1" ] && return 0
    local wh; wh=$(frame "$2")
    if [ "$have_pil" = 1 ]; then
        "$py" "$here/make_photo.py" "$1.tmp" $wh "$3"
    elif [ -n "$magick_identify" ]; then
        local w=${wh% *} h=${wh#* }
        "${magick_identify%identify*}convert" -size "${w}x${h}" -seed "$3" plasma:fractal \
            -attenuate 0.3 +noise Gaussian -quality 90 -sampling-factor 4:2:0 "jpeg:$1.tmp"
    else
        echo "run.sh: need python3-pil or imagemagick to make the test images" >&2
        exit 2
    fi
    mv "$1.tmp" "$1"
}

now() { date +%s.%N; }

# Median wall time in seconds of running "$@" (output discarded) $count times.
median_time() {
    local count=$1; shift
    local times=() t0 t1
    for _ in $(seq "$count"); do
        t0=$(now)
        "$@" >/dev/null 2>&1 || { echo "run.sh: failed: $*" >&2; return 1; }
        t1=$(now)
        times+=("$(echo "$t1 - $t0" | bc -l)")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}

pil_stat() {
    "$py" -c 'import sys
from PIL import Image, ImageStat
s = ImageStat.Stat(Image.open(sys.argv[1]).convert("RGB"))
print(s.mean, s.stddev)' "$1"
}

ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "miravel-measure: $measure"
echo "processors: $(nproc); runs: $runs (peers: $peer_runs); images: $cache"
echo

printf '%-6s %-38s %10s %8s\n' size tool "median s" "× djpeg"
for mp in $sizes; do
    img=$cache/photo-${mp}mp.jpg
    make_image "$img" "$mp" 1
    # Warm the page cache so every tool reads the file from memory.
    cat "$img" >/dev/null
    d=$(median_time "$runs" djpeg -outfile /dev/null "$img")
    m=$(median_time "$runs" "$measure" --no-progress "$img")
    printf '%-6s %-38s %10.3f %8s\n' "${mp}MP" "djpeg -outfile /dev/null" "$d" 1.00
    printf '%-6s %-38s %10.3f %8s\n' "${mp}MP" "miravel-measure" "$m" "$(ratio "$m" "$d")"
    m1=$(median_time "$runs" "$measure" --no-progress --jobs 1 "$img")
    printf '%-6s %-38s %10.3f %8s\n' "${mp}MP" "miravel-measure (analysis on 1 core)" "$m1" "$(ratio "$m1" "$d")"
    if [ "$have_pil" = 1 ]; then
        p=$(median_time "$peer_runs" pil_stat "$img")
        printf '%-6s %-38s %10.3f %8s\n' "${mp}MP" "Pillow ImageStat mean+stddev" "$p" "$(ratio "$p" "$d")"
    fi
    if [ -n "$magick_identify" ]; then
        # shellcheck disable=SC2086
        im=$(median_time "$peer_runs" $magick_identify -verbose "$img")
        printf '%-6s %-38s %10.3f %8s\n' "${mp}MP" "ImageMagick identify -verbose" "$im" "$(ratio "$im" "$d")"
    fi
    if [ -x /usr/bin/time ]; then
        peak_kb=$(/usr/bin/time -v "$measure" --no-progress "$img" 2>&1 >/dev/null |
                  awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
        wh=$(frame "$mp")
        pixels=$(( ${wh% *} * ${wh#* } ))
        limit_kb=$(( (pixels * 4 * 11 / 10) / 1024 + 30 * 1024 ))
        printf '%-6s %-38s %10s %8s\n' "${mp}MP" "peak memory (MB), limit $((limit_kb / 1024))" \
            "$((peak_kb / 1024))" "$([ "$peak_kb" -le "$limit_kb" ] && echo within || echo OVER)"
    fi
done

if [ "$jobs_run" = 1 ]; then
    echo
    folder=$cache/folder64
    mkdir -p "$folder"
    for s in 1 2 3 4; do make_image "$cache/photo-12mp-$s.jpg" 12 "$s"; done
    for k in $(seq -w 1 64); do
        f=$folder/img$k.jpg
        [ -e "$f" ] || ln "$cache/photo-12mp-$(( (10#$k % 4) + 1 )).jpg" "$f" 2>/dev/null ||
            cp "$cache/photo-12mp-$(( (10#$k % 4) + 1 )).jpg" "$f"
    done
    cat "$folder"/*.jpg >/dev/null
    n=$(nproc)
    t1=$(median_time 3 "$measure" --no-progress --jobs 1 "$folder")
    printf '%-40s %8.3f s\n' "64 x 12MP, --jobs 1" "$t1"
    for j in 2 4 8 "$n"; do
        [ "$j" -le "$n" ] || continue
        tj=$(median_time 3 "$measure" --no-progress --jobs "$j" "$folder")
        speedup=$(echo "scale=2; $t1 / $tj" | bc -l)
        printf '%-40s %8.3f s  speed-up %5s  (%s of %s jobs)\n' "64 x 12MP, --jobs $j" "$tj" "$speedup" \
            "$(echo "scale=2; $speedup / $j" | bc -l)" "$j"
    done
    echo "target: speed-up at --jobs $n of at least $(echo "scale=1; 0.7 * $n" | bc -l)"
fi

# The GIF row (its own script: one 12 MP GIF against Pillow and vips).
echo
bash "$here/gif.sh" --measure "$measure"
