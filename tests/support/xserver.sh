#!/usr/bin/env bash
# The X servers of the windowed tests. Starting a server takes seconds, a test's body often
# milliseconds, so the tests of one CTest run share servers instead of each starting its own:
#
#   xserver.sh run <state folder> <program> [args...]
#       Runs the program under an X server of the calling process (CTest, or the CMake script that
#       lists a program's tests). The run keeps one server per test running at the same time: a test
#       takes a free server (a lock held until the program exits) and starts it when it is not up, so
#       no two programs share a server at once (keyboard focus, the selection) and each finds it as the
#       last program left it, with no window open. Each server picks a free display itself
#       (-displayfd), so any number of runs and build trees can be active on the machine.
#   xserver.sh stop <state folder>
#       Stops the servers of the calling process's run (the CTest fixture's clean-up test). A server
#       also stops by itself once that process has gone, however the run ended.
set -uo pipefail

mode="${1:-}"
state="${2:-}"
[ -n "$state" ] || { echo "usage: xserver.sh run|stop <state folder> ..." >&2; exit 2; }
run="$state/run-$PPID"   # the run: the process that started the tests

stop_servers() # <run folder>
{
    local pidfile
    for pidfile in "$1"/server*.pid; do
        [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    done
    rm -rf "$1"
}

if [ "$mode" = stop ]; then
    stop_servers "$run"
    # Left by runs that were ended without their clean-up test.
    for other in "$state"/run-*; do
        [ -d "$other" ] && ! kill -0 "${other##*/run-}" 2>/dev/null && stop_servers "$other"
    done
    exit 0
fi
[ "$mode" = run ] && [ $# -ge 3 ] || { echo "usage: xserver.sh run <state folder> <program> [args...]" >&2; exit 2; }
shift 2
mkdir -p "$run" || exit 2

# A free server: the first whose lock is not held.
slot=0
while :; do
    exec {lock}>"$run/server$slot.lock" || exit 2
    flock -n "$lock" && break
    exec {lock}>&-
    slot=$((slot + 1))
done

pidfile="$run/server$slot.pid"
displayfile="$run/server$slot.display"
if ! { [ -s "$pidfile" ] && [ -s "$displayfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }; then
    rm -f "$pidfile" "$displayfile"
    # Apart from the test (its own session, no inherited lock or output), so CTest neither waits for
    # it nor stops it with the test.
    setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp \
        3>"$displayfile" </dev/null >>"$run/server$slot.log" 2>&1 {lock}>&- &
    server=$!
    for _ in $(seq 200); do
        [ -s "$displayfile" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
    done
    if ! [ -s "$displayfile" ]; then
        echo "xserver.sh: Xvfb did not start (log: $run/server$slot.log)" >&2
        kill "$server" 2>/dev/null
        exit 2
    fi
    echo "$server" >"$pidfile"
    # Stops the server once the run's process has gone.
    owner=$PPID
    setsid bash -c 'while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done; kill "$2" 2>/dev/null' \
        watchdog "$owner" "$server" </dev/null >/dev/null 2>&1 {lock}>&- &
fi

DISPLAY=":$(head -n 1 "$displayfile")"
export DISPLAY
unset XAUTHORITY
exec "$@"
