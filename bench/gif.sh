#!/usr/bin/env bash
# The GIF row: miravel-measure against the peers (Pillow ImageStat, vips avg and stats) on one
# photo-like 12 MP GIF made by make_gif.py (interlaced frame smaller than the screen, local
# palette, transparent index), in alternating rounds; prints medians of wall and processor time
# (user + system, which a busy machine disturbs less) and their ratios to the fastest peer, and
# checks that Pillow and miravel-measure saw the same pixels (equal means).
#
#   bench/gif.sh [--preset NAME | --measure PATH] [--rounds N]

set -euo pipefail

bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/deps.sh" debian-packages-bench.txt

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
preset=dev
measure=
rounds=9
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --measure) measure=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
        *) echo "gif.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$measure" ] || measure=$root/build/$preset/bin/miravel-measure
if [ ! -x "$measure" ]; then
    echo "gif.sh: $measure not found; build it first (cmake --build --preset $preset)" >&2
    exit 2
fi
py=/usr/bin/python3
[ -x "$py" ] || py=python3

cache=${MIRAVEL_BENCH_CACHE:-${TMPDIR:-/tmp}/miravel-bench}
mkdir -p "$cache"
img=$cache/photo-12mp.gif
if [ ! -s "$img" ]; then
    (cd "$here" && "$py" make_gif.py "$img.tmp" 4000 3000 1)
    mv "$img.tmp" "$img"
fi
cat "$img" >/dev/null

pil_code='import sys
from PIL import Image, ImageStat
s = ImageStat.Stat(Image.open(sys.argv[1]).convert("RGB"))
print(" ".join("%.10f" % (m / 2.55) for m in s.mean), s.stddev)'
pil() { "$py" -c "$pil_code" "$1"; }
tools=(miravel miravel_1 pil)
# The command line of each tool.
command_of() {
    case "$1" in
        miravel) cmd=("$measure" --no-progress "$img") ;;
        miravel_1) cmd=("$measure" --no-progress --jobs 1 "$img") ;;
        pil) cmd=("$py" -c "$pil_code" "$img") ;;
        vips_avg) cmd=(vips avg "$img") ;;
        vips_stats) cmd=(vips stats "$img" "$cache/gif-stats.csv") ;;
    esac
}
if command -v vips >/dev/null; then tools+=(vips_avg vips_stats); fi

now() { date +%s.%N; }
declare -A times cpu
cpu_file=$cache/gif-cpu.txt
for _ in $(seq "$rounds"); do
    for t in "${tools[@]}"; do
        command_of "$t"
        t0=$(now)
        /usr/bin/time -f '%U %S' -o "$cpu_file" "${cmd[@]}" >/dev/null 2>&1 ||
            { echo "gif.sh: $t failed" >&2; exit 1; }
        t1=$(now)
        times[$t]+="$(echo "$t1 - $t0" | bc -l) "
        cpu[$t]+="$(awk 'END {print $1 + $2}' "$cpu_file") "
    done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -A label=(
    [miravel]="miravel-measure"
    [miravel_1]="miravel-measure --jobs 1"
    [pil]="Pillow ImageStat mean+stddev"
    [vips_avg]="vips avg"
    [vips_stats]="vips stats"
)
fastest=
fastest_cpu=
for t in pil vips_avg vips_stats; do
    [ -n "${times[$t]:-}" ] || continue
    m=$(echo "${times[$t]}" | median)
    c=$(echo "${cpu[$t]}" | median)
    if [ -z "$fastest" ] || [ "$(echo "$m < $fastest" | bc -l)" = 1 ]; then fastest=$m; fi
    if [ -z "$fastest_cpu" ] || [ "$(echo "$c < $fastest_cpu" | bc -l)" = 1 ]; then fastest_cpu=$c; fi
done
echo "GIF 12 MP (4000x3000 screen, interlaced 3992x2992 frame, local palette, transparent index)"
echo "rounds: $rounds, alternating; processors: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %10s %8s %10s %8s\n' tool "median s" "× peer" "cpu s" "× peer"
for t in "${tools[@]}"; do
    m=$(echo "${times[$t]}" | median)
    c=$(echo "${cpu[$t]}" | median)
    printf '%-34s %10.3f %8s %10.3f %8s\n' "${label[$t]}" "$m" "$(echo "scale=2; $m / $fastest" | bc -l)" \
        "$c" "$(echo "scale=2; $c / $fastest_cpu" | bc -l)"
done
echo "target: miravel-measure at most 0.50 × the fastest peer"

# Same pixels: Pillow's channel means against miravel-measure's shares of red, green and blue.
ours=$("$measure" --no-progress --format csv "$img" | awk -F, 'NR == 2 {printf "%.6f %.6f %.6f", $4, $5, $6}')
theirs=$(pil "$img" | awk '{printf "%.6f %.6f %.6f", $1, $2, $3}')
if [ "$ours" = "$theirs" ]; then
    echo "same pixels as Pillow: yes (R G B % $ours)"
else
    echo "same pixels as Pillow: NO (ours $ours, Pillow $theirs)"
fi
