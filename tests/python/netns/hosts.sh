# Hosts of a Dask cluster on this machine, each in a network namespace of its own, for the
# several-host batch tests and benchmarks (sourced, bash). A namespace of the run's own holds
# the network's bridge; the head 10.231.0.1 runs `dask scheduler` and an HTTP server for a
# folder of pictures; worker host N (10.231.0.1N) runs `dask worker` under a mount namespace of
# its own in which a tmpfs hides the head's folders. No address is put on any interface outside
# these namespaces, every wait is bounded, and hosts_clean (trapped by the caller) removes it all.
#
#   hosts_up WORKERS HIDDEN_DIR PICTURES_DIR [WORKER_ARGS...]
#   on_head COMMAND...            run a command on the head (its network)
#   host_down N                   every process of worker host N killed at once
#   hosts_clean

hosts_prefix="mrv$$"
hosts_net="${hosts_prefix}-net"
hosts_count=0
HEAD_ADDRESS=10.231.0.1
SCHEDULER="tcp://$HEAD_ADDRESS:8786"
PICTURES_PORT=8000
PICTURES_URL="http://$HEAD_ADDRESS:$PICTURES_PORT"

# 0 when network namespaces can be made here (root, a kernel that has them, iproute2).
hosts_possible() {
    command -v ip >/dev/null && command -v unshare >/dev/null || return 1
    local probe="${hosts_prefix}-probe"
    ip netns add "$probe" 2>/dev/null || return 1
    ip netns del "$probe"
}

_host_ns() { [ "$1" = head ] && echo "${hosts_prefix}-head" || echo "${hosts_prefix}-w$1"; }

_host_kill_all() {
    local ns=$1 pids
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null || true
}

hosts_clean() {
    local ns
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^${hosts_prefix}-" || true); do
        _host_kill_all "$ns"
    done
    # Processes just killed leave their namespaces when they are gone (bounded).
    for _ in $(seq 50); do
        local left=0
        for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^${hosts_prefix}-" || true); do
            [ -n "$(ip netns pids "$ns" 2>/dev/null)" ] && left=1
        done
        [ $left = 0 ] && break
        sleep 0.1
    done
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^${hosts_prefix}-" || true); do
        ip netns del "$ns" 2>/dev/null || true
    done
}

# Host NAME joined to the bridge with ADDRESS.
_host_add() {
    local name=$1 address=$2 ns
    ns=$(_host_ns "$name")
    ip netns add "$ns"
    ip -n "$hosts_net" link add "v-$name" type veth peer name eth0 netns "$ns"
    ip -n "$hosts_net" link set "v-$name" master br0 up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$address/24" dev eth0
    ip -n "$ns" link set eth0 up
}

on_head() { ip netns exec "$(_host_ns head)" "$@"; }

# Waits (at most SECONDS) until ADDRESS:PORT takes connections, seen from the head.
_wait_port() {
    local address=$1 port=$2 seconds=$3
    on_head timeout "$seconds" /usr/bin/python3 -c '
import socket, sys, time
while True:
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1).close()
        break
    except OSError:
        time.sleep(0.1)
' "$address" "$port"
}

# Hosts a run left behind when it was killed outright (its trap never ran): those of runs whose
# shell is gone.
_hosts_clean_stale() {
    local ns pid
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^mrv[0-9]+-' || true); do
        pid=${ns#mrv}
        pid=${pid%%-*}
        if [ ! -e "/proc/$pid" ]; then
            _host_kill_all "$ns"
            ip netns del "$ns" 2>/dev/null || true
        fi
    done
}

hosts_up() {
    local workers=$1 hidden=$2 pictures=$3
    _hosts_clean_stale
    shift 3
    hosts_count=$workers
    local logs=${HOSTS_LOGS:-$hidden}
    ip netns add "$hosts_net"
    ip -n "$hosts_net" link add br0 type bridge
    ip -n "$hosts_net" link set br0 up
    _host_add head "$HEAD_ADDRESS"
    local n
    for n in $(seq "$workers"); do _host_add "$n" "10.231.0.$((10 + n))"; done

    on_head setsid dask scheduler --host "$HEAD_ADDRESS" --port 8786 --no-dashboard \
        </dev/null >"$logs/scheduler.log" 2>&1 &
    disown
    on_head setsid /usr/bin/python3 -m http.server --bind "$HEAD_ADDRESS" --directory "$pictures" \
        "$PICTURES_PORT" </dev/null >"$logs/http.log" 2>&1 &
    disown
    _wait_port "$HEAD_ADDRESS" 8786 60 || { echo "hosts.sh: the scheduler did not start" >&2; cat "$logs/scheduler.log" >&2; return 1; }
    _wait_port "$HEAD_ADDRESS" "$PICTURES_PORT" 60 || { echo "hosts.sh: the HTTP server did not start" >&2; return 1; }
    for n in $(seq "$workers"); do
        # The head's folders are not there for the worker: a tmpfs of its own lies over them.
        ip netns exec "$(_host_ns "$n")" setsid unshare --mount sh -c '
            mount -t tmpfs hidden "$1" && shift && exec "$@"' sh "$hidden" \
            dask worker "$SCHEDULER" --host "10.231.0.$((10 + n))" --no-dashboard \
            --death-timeout 60 --local-directory "$hidden/worker-space" "$@" </dev/null >"$logs/worker-$n.log" 2>&1 &
        disown
    done
    # The test network's addresses are on the hosts' interfaces only.
    if ip -o addr show | grep -q ' 10\.231\.'; then
        echo "hosts.sh: a 10.231.0.0/24 address is on an interface of this machine's own network" >&2
        return 1
    fi
}

host_down() { _host_kill_all "$(_host_ns "$1")"; }

# The ip netns pids command that lists host N's processes, for a client that ends it itself.
host_pids_command() { echo "ip netns pids $(_host_ns "$1")"; }
