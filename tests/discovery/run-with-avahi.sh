#!/usr/bin/env bash
# Runs a discovery test binary between two network namespaces joined by veth pairs, each with a
# private D-Bus system bus and its own avahi-daemon, as two machines on a cable would be:
#
#   namespace A (the test runs here)          namespace B (the peer)
#     lnk0 192.0.2.1/24    <--- veth --->       peer0 192.0.2.2/24 and link-local IPv6
#     lnk1 198.51.100.1/24 <--- veth --->       peer1 198.51.100.2/24 only (a peer of one family)
#
# Usage: run-with-avahi.sh TEST-BINARY [ARGS...]  (ctest calls it as the binary's emulator).
# Only test suites whose name contains "Live" need this; others, and the test listing, run
# directly. Without root (or without ip, dbus-daemon, avahi-daemon, unshare, or when network
# namespaces cannot be made here) the tests run without the setup and ORVANE_DISCOVERY_UNAVAILABLE
# tells them why, so they skip; with CI set in the environment, namespaces that cannot be made
# fail the run instead, since there the tests must run.
# Everything started here is stopped by its PID, and the namespaces are deleted, on every exit.
set -uo pipefail

needs_setup=0
for arg in "$@"; do
    case $arg in
    --gtest_list_tests) exec "$@" ;;
    --gtest_filter=*Live*) needs_setup=1 ;;
    --gtest_filter=*) ;;
    esac
done
if ! printf '%s\n' "$@" | grep -q -- '^--gtest_filter='; then
    needs_setup=1 # the whole binary
fi
if [ "$needs_setup" -eq 0 ]; then
    exec "$@"
fi

if [ "$(id -u)" -ne 0 ]; then
    ORVANE_DISCOVERY_UNAVAILABLE="needs root to create network namespaces (run as root, as CI does)"
    echo "run-with-avahi: $ORVANE_DISCOVERY_UNAVAILABLE" >&2
    export ORVANE_DISCOVERY_UNAVAILABLE
    exec "$@"
fi
for tool in ip unshare setpriv dbus-daemon dbus-send avahi-daemon; do
    if ! command -v "$tool" >/dev/null; then
        ORVANE_DISCOVERY_UNAVAILABLE="$tool is not installed (scripts/install-deps installs it)"
        echo "run-with-avahi: $ORVANE_DISCOVERY_UNAVAILABLE" >&2
        export ORVANE_DISCOVERY_UNAVAILABLE
        exec "$@"
    fi
done

tag="$$-$RANDOM"
ns_a="orvane-a-$tag"
ns_b="orvane-b-$tag"
work=$(mktemp -d /tmp/orvane-avahi.XXXXXX)
pids=()
namespaces=()
test_pid=

cleanup() {
    local pid
    if [ -n "$test_pid" ]; then
        kill -TERM "$test_pid" 2>/dev/null
        wait "$test_pid" 2>/dev/null
    fi
    # Daemons that a test started again with ORVANE_TEST_AVAHI_RESTART are this script's too.
    if [ -s "$work/a/restarted.pids" ]; then
        while read -r pid; do pids+=("$pid"); done <"$work/a/restarted.pids"
    fi
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        # Give each a moment, then make sure.
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    for ns in "${namespaces[@]}"; do
        ip netns delete "$ns" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "run-with-avahi: $1" >&2
    for side in a b; do
        [ -s "$work/$side/avahi.log" ] && sed "s/^/avahi-$side: /" "$work/$side/avahi.log" | tail -n 20 >&2
    done
    exit 1
}

if ! error=$(ip netns add "$ns_a" 2>&1); then
    if [ -n "${CI:-}" ]; then
        fail "cannot create network namespace $ns_a: $error"
    fi
    rm -rf "$work"
    trap - EXIT
    ORVANE_DISCOVERY_UNAVAILABLE="cannot create network namespaces here: $error"
    echo "run-with-avahi: $ORVANE_DISCOVERY_UNAVAILABLE" >&2
    export ORVANE_DISCOVERY_UNAVAILABLE
    exec "$@"
fi
namespaces+=("$ns_a")
ip netns add "$ns_b" || fail "cannot create network namespace $ns_b"
namespaces+=("$ns_b")

# address_a address_b per pair
pair_addresses=("192.0.2.1/24 192.0.2.2/24" "198.51.100.1/24 198.51.100.2/24")
for n in 0 1; do
    ip -n "$ns_a" link add "lnk$n" type veth peer name "peer$n" netns "$ns_b" || fail "cannot create veth pair $n"
done
for side in a b; do
    ns_var="ns_$side"
    ns=${!ns_var}
    ip -n "$ns" link set lo up
    for n in 0 1; do
        if [ "$side" = a ]; then dev="lnk$n"; addr=${pair_addresses[$n]% *}; else dev="peer$n"; addr=${pair_addresses[$n]#* }; fi
        # No duplicate-address detection: link-local IPv6 is usable the moment the link is.
        ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$dev.accept_dad=0"
        if [ "$dev" = peer1 ]; then
            ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1"
        fi
        ip -n "$ns" addr add "$addr" dev "$dev"
        ip -n "$ns" link set "$dev" up
    done
done

start_avahi() { # side namespace [pdeathsig]: starts the side's avahi-daemon in the background
    local dir="$work/$1" ns=$2
    # avahi-daemon finds its bus, pid file and static services at fixed paths: give it a private
    # mount namespace in which those paths are this side's directories.
    ip netns exec "$ns" unshare --mount --propagation private \
        sh -c 'mount --bind "$1" /run && { [ ! -d /etc/avahi/services ] || mount --bind "$2" /etc/avahi/services; } &&
            shift 2 && exec "$@"' sh \
        "$dir/run" "$dir/services" \
        setpriv ${3:+--pdeathsig TERM} \
        avahi-daemon --file="$dir/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
        >>"$dir/avahi.log" 2>&1 &
}

start_side() { # side namespace interfaces
    local side=$1 ns=$2 interfaces=$3 dir="$work/$1"
    mkdir -p "$dir/run/dbus" "$dir/run/avahi-daemon" "$dir/services"
    cat >"$dir/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=orvane-$side-$tag
use-ipv4=yes
use-ipv6=yes
allow-interfaces=$interfaces
use-iff-running=yes
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
disable-publishing=no
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=yes
publish-a-on-ipv6=no
[reflector]
enable-reflector=no
CONF
    # The bus runs in the namespace too, so that nothing of the host is reachable through it.
    ip netns exec "$ns" setpriv --pdeathsig TERM \
        dbus-daemon --config-file="$dir/dbus.conf" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
    pids+=($!)
    echo "$!" >"$dir/dbus.pid"
    for _ in $(seq 100); do
        [ -S "$dir/run/dbus/system_bus_socket" ] && break
        sleep 0.05
    done
    [ -S "$dir/run/dbus/system_bus_socket" ] || fail "dbus-daemon for $side did not start"
    start_avahi "$side" "$ns" pdeathsig
    pids+=($!)
    echo "$!" >"$dir/avahi.pid"
}

wait_running() { # side
    local dir="$work/$1" state
    for _ in $(seq 200); do
        state=$(DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/run/dbus/system_bus_socket" \
            dbus-send --system --print-reply=literal --dest=org.freedesktop.Avahi / \
            org.freedesktop.Avahi.Server.GetState 2>/dev/null | awk '{print $2}')
        [ "$state" = 2 ] && return 0 # AVAHI_SERVER_RUNNING: host name established
        kill -0 "$(cat "$dir/avahi.pid")" 2>/dev/null || fail "avahi-daemon for $1 exited"
        sleep 0.05
    done
    fail "avahi-daemon for $1 did not reach the running state"
}

wait_interfaces() { # side interface.family...
    local side=$1 dir="$work/$1" entry missing
    shift
    for _ in $(seq 200); do
        missing=0
        for entry in "$@"; do
            grep -q "New relevant interface $entry for mDNS" "$dir/avahi.log" || missing=1
        done
        [ "$missing" -eq 0 ] && return 0
        sleep 0.05
    done
    fail "avahi-daemon for $side did not take up its interfaces"
}

start_side a "$ns_a" lnk0,lnk1
start_side b "$ns_b" peer0,peer1
wait_running a
wait_running b
wait_interfaces a lnk0.IPv4 lnk0.IPv6 lnk1.IPv4 lnk1.IPv6
wait_interfaces b peer0.IPv4 peer0.IPv6 peer1.IPv4

export ORVANE_TEST_NETNS="$ns_a"
export ORVANE_TEST_PEER_NETNS="$ns_b"
export ORVANE_TEST_PEER_BUS="unix:path=$work/b/run/dbus/system_bus_socket"
export ORVANE_TEST_LINK=lnk0
export ORVANE_TEST_PEER_LINK=peer0
export ORVANE_TEST_OTHER_LINK=lnk1
export ORVANE_TEST_OTHER_PEER_LINK=peer1
export ORVANE_TEST_PEER_IPV4=192.0.2.2
export ORVANE_TEST_OTHER_PEER_IPV4=198.51.100.2
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/a/run/dbus/system_bus_socket"
# For tests of what the daemon's end does to its clients (it is this script's to end otherwise).
ORVANE_TEST_AVAHI_PID=$(cat "$work/a/avahi.pid")
export ORVANE_TEST_AVAHI_PID
# And of its return: this starts side A's daemon again (once the test ended it), prints its PID
# and returns once it runs. The cleanup above ends it too.
cat >"$work/a/restart-avahi.sh" <<RESTART
#!/usr/bin/env bash
set -u
dir="$work/a"
for _ in \$(seq 50); do
    ip netns exec "$ns_a" unshare --mount --propagation private \\
        sh -c 'mount --bind "\$1" /run && { [ ! -d /etc/avahi/services ] || mount --bind "\$2" /etc/avahi/services; } &&
            shift 2 && exec "\$@"' sh \\
        "\$dir/run" "\$dir/services" \\
        avahi-daemon --file="\$dir/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \\
        >>"\$dir/avahi.log" 2>&1 </dev/null &
    pid=\$!
    echo "\$pid" >>"\$dir/restarted.pids"
    for _ in \$(seq 200); do
        state=\$(DBUS_SYSTEM_BUS_ADDRESS="unix:path=\$dir/run/dbus/system_bus_socket" \\
            dbus-send --system --print-reply=literal --dest=org.freedesktop.Avahi / \\
            org.freedesktop.Avahi.Server.GetState 2>/dev/null | awk '{print \$2}')
        [ "\$state" = 2 ] && { echo "\$pid"; exit 0; }
        kill -0 "\$pid" 2>/dev/null || break # the old one had not let go of its pid file yet
        sleep 0.05
    done
    sleep 0.1
done
echo "avahi-daemon did not start again" >&2
exit 1
RESTART
chmod +x "$work/a/restart-avahi.sh"
export ORVANE_TEST_AVAHI_RESTART="$work/a/restart-avahi.sh"
# The test's own limit, below ctest's, so that this script always gets to clean up.
ip netns exec "$ns_a" timeout --kill-after=5 "${ORVANE_DISCOVERY_TIMEOUT:-100}" "$@" &
test_pid=$!
wait "$test_pid"
rc=$?
test_pid=
exit "$rc"
