#!/usr/bin/env bash
# The application from outside: `orvane --loopback-test --quit-after SECONDS` on a private Xvfb,
# its virtual display a private headless X server whose root the test paints. Checks that the
# window "Orvane Loopback" appears, that it shows the painted colour (so frames went from the
# capture through the link to the glass), that the sender was extending to this machine, and
# that the application quits by itself with status 0 within a generous bound.
#
# usage: loopback-test.sh ORVANE_BINARY SECONDS
set -uo pipefail

# Port 47520 lies in the kernel's range for ephemeral ports: in a network of its own, with only
# loopback up, no other test's passing connection can hold it. Without the privilege for one, the
# test runs as it is.
if [ -z "${ORVANE_OWN_NETWORK:-}" ] && unshare --net true 2>/dev/null; then
    export ORVANE_OWN_NETWORK=1
    exec unshare --net bash -c 'ip link set lo up || { echo "loopback-test: lo stays down" >&2; exit 1; }; exec "$0" "$@"' "$0" "$@"
fi

app=$1
seconds=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-loopback-test.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
wait_for() { # seconds command...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 30 test -s "$work/display" || { cat "$work/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")
export QT_QPA_PLATFORM=xcb
export ORVANE_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$ORVANE_CONFIG_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# A stored role must not matter to the loopback test, nor be changed by it.
echo '{"virtualDisplayBackend": "headless", "role": "sender"}' >"$ORVANE_CONFIG_HOME/defaults.json"

"$app" --loopback-test --quit-after "$seconds" --print-statistics --log-stderr >"$work/stdout" 2>"$work/log" &
app_pid=$!
pids+=($app_pid)
started=$SECONDS

window_id() { # exact title -> the mapped window's id
    xwininfo -root -tree 2>/dev/null | awk -v title="\"$1\": (" '!found && index($0, title) && $0 !~ / 1x1\+/ { print $1; found = 1 }'
}
has_window() { [ -n "$(window_id "$1")" ]; }

wait_for 60 has_window "Orvane" || fail "no main window \"Orvane\""
# The virtual display's root in a colour the loopback window must then show.
if wait_for 60 grep -q 'start programs there with DISPLAY=' "$work/log"; then
    where=$(grep -o 'DISPLAY=[^ ]* XAUTHORITY=[^ ]*' "$work/log" | tail -1)
    virtual=${where#DISPLAY=}
    virtual=${virtual%% *}
    DISPLAY=$virtual XAUTHORITY=${where##*XAUTHORITY=} xsetroot -solid '#2e5a88' || fail "xsetroot on $virtual"
else
    fail "the log does not say where the virtual display is"
fi
wait_for 60 has_window "Orvane Loopback" || fail "no window \"Orvane Loopback\""

# A point of the loopback window away from the centre (where the pointer is drawn), as
# "R G B" in 0-255.
point() {
    local id
    id=$(window_id "Orvane Loopback")
    [ -n "$id" ] || return 1
    import -window "$id" "$work/loopback.png" 2>/dev/null || return 1
    identify -format '%[fx:int(255*p{w/4,h/4}.r)] %[fx:int(255*p{w/4,h/4}.g)] %[fx:int(255*p{w/4,h/4}.b)]' \
        "$work/loopback.png"
}
near() { # value wanted
    [ $(($1 - $2)) -le 3 ] && [ $(($2 - $1)) -le 3 ]
}
painted() {
    local values r g b
    values=$(point) || return 1
    last=$values
    read -r r g b <<<"$values"
    near "$r" 46 && near "$g" 90 && near "$b" 136
}
last=none
if kill -0 $app_pid 2>/dev/null; then
    wait_for $((seconds + 30)) painted || fail "the loopback window shows $last, not the painted 46 90 136"
fi

deadline=$((started + seconds + 90))
while kill -0 $app_pid 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
done
if kill -0 $app_pid 2>/dev/null; then
    fail "orvane did not quit within $((seconds + 90)) s"
else
    wait $app_pid
    status=$?
    [ $status -eq 0 ] || fail "orvane exited with status $status"
fi

grep -qx 'sender status: connected: this computer' "$work/stdout" || fail "the sender was not extending to this computer at quit"
grep -qE '^receiver totals: received [1-9][0-9]*, presented [1-9]' "$work/stdout" || fail "no frame was presented"
grep -q '"role": "sender"' "$ORVANE_CONFIG_HOME/defaults.json" || fail "the stored role changed"
# Quitting stops the capture before its virtual display's server goes.
if grep -q 'Capture stopped' "$work/log"; then
    fail "the capture ended with an error at quit: $(grep 'Capture stopped' "$work/log" | head -1)"
fi

if [ $failures -ne 0 ]; then
    echo "--- stdout" >&2
    cat "$work/stdout" >&2
    echo "--- log" >&2
    tail -40 "$work/log" >&2
    echo "$failures check(s) failed" >&2
    exit 1
fi
cat "$work/stdout"
echo "loopback test passed"
