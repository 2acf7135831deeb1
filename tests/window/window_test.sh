#!/usr/bin/env bash
# The real program in a real window: run under an X server (the test suite runs under Xvfb).
# Starts the program with a temporary HOME and a command line, then checks the window's title,
# size, place, icon and minimum size, that a second start leaves the first alone, and that closing
# the window the way a window manager does ends the program cleanly.
# Usage: window_test.sh <program> <close_window tool>
set -euo pipefail

app=$1
closeWindow=$2
source "$(dirname "$0")/window_helpers.sh"

HOME=$home "$app" --scan /nowhere > "$home/output.txt" 2>&1 &
pid=$!
pids+=("$pid")

window=$(findWindows 30 "$pid") || fail "no window titled '$title' appeared"
[ "$(echo "$window" | wc -l)" -eq 1 ] || fail "more than one window: $window"
name=$(xdotool getwindowname "$window") || fail "the window went away"
[ "$name" = "$title" ] || fail "wrong title"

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

expectMinimumSize "$window" 530 450 || fail "the window does not tell the window manager its minimum size: $(xprop -id "$window" WM_NORMAL_HINTS)"

closeAndExpectCleanExit "$pid" "$window" 5
echo "PASS"
