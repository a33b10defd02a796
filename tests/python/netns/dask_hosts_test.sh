#!/usr/bin/env bash
# miravel.dask on a cluster of four hosts made of network namespaces on this machine: the head
# (scheduler, HTTP server, the client: test_dask_hosts.py) and three worker hosts that cannot
# see the head's folder. Exits 77 (skipped) where network namespaces cannot be made.
#
#   dask_hosts_test.sh BUILD_DIR PYTHON [PYTEST_ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$1 python=$2
shift 2
# shellcheck source=hosts.sh
. "$here/hosts.sh"

if ! hosts_possible; then
    echo "SKIPPED: network namespaces cannot be made here (root and iproute2 are needed)"
    exit 77
fi

work=$(mktemp -d /tmp/miravel-hosts.XXXXXX)
# Whatever happens, the hosts and their processes go, and so does the folder.
trap 'hosts_clean; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir "$work/head" "$work/logs"

export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1
export MIRAVEL_BUILD_DIR=$build MIRAVEL_MEASURE=${MIRAVEL_MEASURE:-$build/bin/miravel-measure}
HOSTS_LOGS=$work/logs hosts_up 3 "$work/head" "$work/head" --nthreads 1 --nworkers 1

status=0
MIRAVEL_SCHEDULER=$SCHEDULER MIRAVEL_PICTURES_DIR=$work/head MIRAVEL_PICTURES_URL=$PICTURES_URL \
MIRAVEL_WORKERS=3 MIRAVEL_LOST_HOST_PIDS="$(host_pids_command 3)" MIRAVEL_LOST_HOST_ADDRESS=10.231.0.13 \
    on_head timeout 480 "$python" -m pytest -q -p no:cacheprovider -rs "$here/test_dask_hosts.py" "$@" \
    || status=$?
if [ $status -ne 0 ]; then
    for log in "$work"/logs/*.log; do echo "--- $(basename "$log")"; tail -n 30 "$log"; done
fi
exit $status
