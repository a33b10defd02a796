#!/usr/bin/env bash
# miravel.dask's throughput benchmark (bench/dask_bench.py) on a built preset, with Debian's
# interpreter, over 200 x 12 MP JPEGs made with Pillow:
#   local: a LocalCluster of one worker process per processor against miravel-measure DIR;
#   hosts: 6 worker hosts (network namespaces, as the several-host test makes them; root and
#          iproute2) reading the pictures over HTTP from the head, against 1 of them.
#
#   bench/dask_run.sh local|hosts [--preset NAME] [--runs N] [--files N] [--workers N]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
bash "$root/scripts/deps.sh" debian-packages-bench.txt debian-packages-test.txt
mode=${1:?local or hosts}
shift
preset=release workers=6
rest=()
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --workers) workers=$2; shift 2 ;;
        -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
        *) rest+=("$1"); shift ;;
    esac
done
build=$root/build/$preset
[ -d "$build/python/miravel" ] || { echo "dask_run.sh: no module in $build; build it first (cmake --build --preset $preset)" >&2; exit 2; }
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
bench=(/usr/bin/python3 "$here/dask_bench.py")
if [ "$mode" = local ]; then
    exec "${bench[@]}" local --build "$build" "${rest[@]}"
fi

folder=$("${bench[@]}" photos --build "$build" "${rest[@]}" | tail -n 1)
# shellcheck source=../tests/python/netns/hosts.sh
. "$root/tests/python/netns/hosts.sh"
hosts_possible || { echo "dask_run.sh: network namespaces cannot be made here (root and iproute2)" >&2; exit 2; }
logs=$(mktemp -d /tmp/miravel-dask-bench.XXXXXX)
trap 'hosts_clean; rm -rf "$logs"' EXIT
trap 'exit 130' INT TERM
# The workers read the pictures over HTTP only: the folder's parent is hidden from them.
HOSTS_LOGS=$logs hosts_up "$workers" "$(dirname "$folder")" "$folder" --nthreads 1 --nworkers 1
on_head "${bench[@]}" hosts --build "$build" --scheduler "$SCHEDULER" --workers "$workers" \
    --folder "$folder" --url "$PICTURES_URL" "${rest[@]}"
