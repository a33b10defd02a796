#!/usr/bin/env bash
# Memory of an endless list: miravel-measure --files-from - fed by a writer that never ends
# (yes NAME, and -0 with /dev/zero, whose names are all empty), interrupted after a few seconds.
# Prints each case's peak resident memory (/usr/bin/time -v), the rows written and how the
# program ended; the peak should not grow with the time it ran, only with --jobs.
#
#   bench/list_stream.sh [--preset NAME | --measure PATH] [SECONDS...]   (default 2 8)

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
preset=dev
measure=
durations=()
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --measure) measure=$2; shift 2 ;;
        -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
        *) durations+=("$1"); shift ;;
    esac
done
[ ${#durations[@]} -gt 0 ] || durations=(2 8)
[ -n "$measure" ] || measure=$root/build/$preset/bin/miravel-measure
if [ ! -x "$measure" ]; then
    echo "list_stream.sh: $measure not found; build it first (cmake --build --preset $preset)" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/miravel-list.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A 2 x 2 GIF: each row costs the loading and measuring of a real picture.
printf 'GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00;' \
    >"$work/s.gif"

# run LABEL SECONDS JOBS COMMAND...: the list's writer is COMMAND; the program gets SIGINT
# after SECONDS (timeout, run in a job of its own so that the signal is not ignored).
run() {
    local label=$1 seconds=$2 jobs=$3
    shift 3
    (cd "$work" && set -m && "$@" | /usr/bin/time -v -o "$work/time.txt" \
        timeout -s INT "$seconds" "$measure" -j "$jobs" -f csv --no-progress "${list_args[@]}" \
        >"$work/rows.csv" 2>/dev/null) || true
    local peak rows status
    peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    status=$(awk -F': ' '/Exit status/ { print $2 }' "$work/time.txt")
    rows=$(($(wc -l <"$work/rows.csv") - 1))
    printf '%-22s %4ss  -j %-3s peak %7s kB  rows %9d  exit %s\n' \
        "$label" "$seconds" "$jobs" "$peak" "$rows" "$status"
}

echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for seconds in "${durations[@]}"; do
    for jobs in 1 15; do
        list_args=(--files-from -)
        run "yes s.gif" "$seconds" "$jobs" yes s.gif
        list_args=(-0 --files-from -)
        run "-0 from /dev/zero" "$seconds" "$jobs" cat /dev/zero
    done
done
