#!/usr/bin/env bash
# The cost of miravel-measure --report: a batch of 12 MP photos (200 by default) measured with
# and without the page, in alternating rounds (the order swapped every round), wall time and
# processor time (user + system) of each run; prints the medians and the ratios. Then the
# first paint of a page of 10 000 pictures in headless chromium (bench/report_paint.py).
#
#   bench/report.sh [--preset NAME | --bin FOLDER] [--rounds N] [--batch N] [--jobs N]
#                   [--no-paint]
#
# The photos are made once (8 different ones, linked under 200 names) and kept in
# $MIRAVEL_BENCH_CACHE (default: $TMPDIR/miravel-bench).

set -euo pipefail

bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/deps.sh" debian-packages-bench.txt

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
preset=release
bin=
rounds=5
batch=200
jobs=
paint=1
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --bin) bin=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --batch) batch=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --no-paint) paint=0; shift ;;
        -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
        *) echo "report.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$bin" ] || bin=$root/build/$preset/bin
measure=$bin/miravel-measure
[ -x "$measure" ] || { echo "report.sh: $measure not found; build it first" >&2; exit 2; }
py=/usr/bin/python3
[ -x "$py" ] || py=python3

cache=${MIRAVEL_BENCH_CACHE:-${TMPDIR:-/tmp}/miravel-bench}
photos=$cache/report-12mp
mkdir -p "$photos"
for seed in 0 1 2 3 4 5 6 7; do
    [ -f "$photos/source-$seed.jpg" ] && continue
    "$py" "$here/make_photo.py" "$photos/source-$seed.jpg.tmp" 4000 3000 "$seed"
    mv "$photos/source-$seed.jpg.tmp" "$photos/source-$seed.jpg"
done
batch_dir=$cache/report-batch-$batch
if [ ! -d "$batch_dir" ]; then
    mkdir -p "$batch_dir.tmp"
    for ((i = 0; i < batch; i++)); do
        ln "$photos/source-$((i % 8)).jpg" "$batch_dir.tmp/$(printf 'photo-%04d.jpg' "$i")"
    done
    mv "$batch_dir.tmp" "$batch_dir"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
job_args=()
[ -n "$jobs" ] && job_args=(--jobs "$jobs")

# One timed run: "wall user system" seconds.
timed() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" > /dev/null
    cat "$work/time"
}

echo "miravel-measure --report: $batch x 12 MP JPEG, ${jobs:-default} jobs, $rounds alternating rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
: > "$work/plain"
: > "$work/report"
for ((r = 0; r < rounds; r++)); do
    for kind in $( ((r % 2 == 0)) && echo "plain report" || echo "report plain"); do
        if [ "$kind" = plain ]; then
            timed "$measure" --no-progress -f csv "${job_args[@]}" "$batch_dir" >> "$work/plain"
        else
            timed "$measure" --no-progress -f csv "${job_args[@]}" --report "$work/page.html" \
                "$batch_dir" >> "$work/report"
        fi
    done
done
"$py" - "$work/plain" "$work/report" <<'PY'
import statistics, sys
def runs(path):
    rows = [list(map(float, line.split())) for line in open(path) if line.strip()]
    return [r[0] for r in rows], [r[1] + r[2] for r in rows]
plain_wall, plain_cpu = runs(sys.argv[1])
report_wall, report_cpu = runs(sys.argv[2])
for name, wall, cpu in (("without --report", plain_wall, plain_cpu), ("with --report", report_wall, report_cpu)):
    print(f"  {name:17} wall median {statistics.median(wall):7.2f} s (min {min(wall):.2f})   "
          f"processor median {statistics.median(cpu):7.2f} s (min {min(cpu):.2f})")
print(f"  cost ratio: wall {statistics.median(report_wall) / statistics.median(plain_wall):.3f}x "
      f"(min/min {min(report_wall) / min(plain_wall):.3f}x), processor "
      f"{statistics.median(report_cpu) / statistics.median(plain_cpu):.3f}x "
      f"(min/min {min(report_cpu) / min(plain_cpu):.3f}x)")
PY
du -sh "$work/page.html" | sed 's/^/  page: /'
[ -d "$work/page_files" ] && du -sh "$work/page_files" | sed 's/^/  thumbnails: /'

if [ "$paint" = 1 ]; then
    "$py" "$here/report_paint.py" "$measure" 10000
fi
