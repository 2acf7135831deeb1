#!/usr/bin/env bash
# The real program in a real window: run under an X server (the test suite runs under Xvfb).
# Starts the program with a temporary HOME and a command line, then checks the window's title,
# size, place and icon, that a second start leaves the first alone, and that closing the window
# the way a window manager does ends the program cleanly.
# Usage: window_test.sh <program> <close_window tool>
set -euo pipefail

app=$1
closeWindow=$2
title="ZQ Host Plugin Scanner"

home=$(mktemp -d /tmp/zq-window-XXXXXX)
pids=()
cleanup()
{
    for p in "${pids[@]}"; do kill -9 "$p" 2> /dev/null || true; done
    rm -rf "$home"
}
trap cleanup EXIT

fail()
{
    echo "FAIL: $*" >&2
    echo "--- the program's output:" >&2
    cat "$home/output.txt" >&2 || true
    exit 1
}

# Waits up to $1 seconds for a visible window named exactly $title; prints its ids.
findWindows()
{
    local deadline=$((SECONDS + $1))
    while [ $SECONDS -lt $deadline ]; do
        local ids
        ids=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null || true)
        if [ -n "$ids" ]; then echo "$ids"; return 0; fi
        sleep 0.2
    done
    return 1
}

# True while child process $1 runs (an ended but unreaped child counts as ended).
isRunning()
{
    local state
    state=$(ps -o stat= -p "$1" 2> /dev/null) || return 1
    [[ $state != Z* ]]
}

# Waits up to $2 seconds for child process $1 to end; returns its exit status, 124 on timeout.
waitForExit()
{
    local deadline=$((SECONDS + $2))
    while isRunning "$1"; do
        [ $SECONDS -lt $deadline ] || return 124
        sleep 0.1
    done
    wait "$1"
}

"$closeWindow" --hold &
pids+=("$!")
sleep 0.5
isRunning "$!" || fail "cannot reach the X server"

HOME=$home "$app" --scan /nowhere > "$home/output.txt" 2>&1 &
pid=$!
pids+=("$pid")

window=$(findWindows 30) || fail "no window titled '$title' appeared"
[ "$(echo "$window" | wc -l)" -eq 1 ] || fail "more than one window: $window"
[ "$(xdotool getwindowname "$window")" = "$title" ] || fail "wrong title"

geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
[[ $geometry == *"Geometry: 900x600"* ]] || fail "the window is not 900 by 600"

read -r screenWidth screenHeight < <(xdotool getdisplaygeometry)
expected="Position: $(((screenWidth - 900) / 2)),$(((screenHeight - 600) / 2))"
[[ $geometry == *"$expected"* ]] || fail "the window is not centred ($expected expected)"

icon=$(xprop -id "$window" _NET_WM_ICON)
[[ $icon == *"Icon (127 x 125)"* ]] || fail "the window has no 127 by 125 icon"

# A second start must leave the running instance alone and end by itself.
HOME=$home "$app" >> "$home/output.txt" 2>&1 &
second=$!
pids+=("$second")
status=0
waitForExit "$second" 10 || status=$?
[ "$status" -ne 124 ] || fail "a second instance kept running"
[ "$(xdotool search --onlyvisible --name "^${title}\$" | wc -l)" -eq 1 ] || fail "a second window appeared"
isRunning "$pid" || fail "the first instance ended"

"$closeWindow" "$window"
status=0
waitForExit "$pid" 5 || status=$?
[ "$status" -ne 124 ] || fail "the program did not end within 5 seconds of closing its window"
[ "$status" -eq 0 ] || fail "the program exited with status $status"

[ ! -e "$home/.config/Application Support/ZQ/Host/PluginScanner-Loading.txt" ] || fail "a loading marker was left behind"
echo "PASS"
