#!/usr/bin/env bash
# The Python module's benchmark (bench/python_bench.py) on a built preset, with Debian's
# interpreter; makes its photographs with Pillow (scripts/debian-packages-bench.txt).
#
#   bench/python_run.sh [--preset NAME] [--runs N] [--files N]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
bash "$root/scripts/deps.sh" debian-packages-bench.txt
preset=release
rest=()
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
        *) rest+=("$1"); shift ;;
    esac
done
build=$root/build/$preset
[ -d "$build/python/miravel" ] || { echo "python_run.sh: no module in $build; build it first (cmake --build --preset $preset)" >&2; exit 2; }
exec /usr/bin/python3 "$here/python_bench.py" --build "$build" "${rest[@]}"
