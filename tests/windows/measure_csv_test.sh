#!/usr/bin/env bash
# miravel-measure.exe under wine gives, for the shared corpus, exactly the CSV the Linux
# miravel-measure gives. Usage: measure_csv_test.sh LINUX_PROGRAM WINDOWS_PROGRAM EMULATOR... 
# Exit 77 (skipped) without the corpus or without a Linux build to compare with.
set -euo pipefail
linux=$1 windows=$2
shift 2
corpus=$(cd "$(dirname "$0")/../../.." && pwd)/shared/testdata/images
[ -d "$corpus/good" ] || { echo "no image corpus"; exit 77; }
[ -x "$linux" ] || { echo "no Linux build at $linux (cmake --preset dev && cmake --build --preset dev)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folders=("$corpus/good" "$corpus/questionable" "$corpus/bad")
"$linux" --format csv --no-progress "${folders[@]}" >"$work/linux.csv" 2>/dev/null || true
"$@" "$windows" --format csv --no-progress "${folders[@]}" >"$work/windows.csv" 2>/dev/null || true
[ "$(wc -l <"$work/linux.csv")" -gt 100 ] || { echo "the Linux run gave too few lines"; exit 1; }
if ! diff -u "$work/linux.csv" "$work/windows.csv" >"$work/diff.txt"; then
    echo "the CSV of the two programs differ:"
    head -40 "$work/diff.txt"
    exit 1
fi
echo "same CSV: $(($(wc -l <"$work/linux.csv") - 1)) rows"
