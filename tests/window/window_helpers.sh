# Shared by the real-window tests, which source it: a temporary HOME, a stand-in window manager,
# finding the program's window and waiting for processes. Needs $closeWindow set.
title="ZQ Host Plugin Scanner"

home=$(mktemp -d /tmp/zq-window-XXXXXX)
hostFolder="$home/.config/Application Support/ZQ/Host"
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

# Waits up to $1 seconds for a visible window named exactly $title of process $2; prints its ids.
# Only that process's windows: the X server may still list the window of a program that has just
# ended, which would be gone by the time it is clicked.
findWindows()
{
    local deadline=$((SECONDS + $1))
    while [ $SECONDS -lt $deadline ]; do
        local ids
        ids=$(xdotool search --all --onlyvisible --pid "$2" --name "^${title}\$" 2>/dev/null || true)
        if [ -n "$ids" ]; then echo "$ids"; return 0; fi
        sleep 0.2
    done
    return 1
}

# Waits up to $1 seconds for a command to succeed.
waitFor()
{
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# Sets winX, winY, winWidth and winHeight to the place and size of window $1.
readGeometry()
{
    local WINDOW X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    winX=$X
    winY=$Y
    winWidth=$WIDTH
    winHeight=$HEIGHT
}

# Moves window $1 down a pixel, as a window manager moves a window it frames, and waits up to 5
# seconds for the window to give the window manager its minimum size, $2 by $3: JUCE writes it
# into the size hints whenever the X server reports the window moved.
expectMinimumSize()
{
    readGeometry "$1"
    xdotool windowmove "$1" "$winX" $((winY + 1))
    waitFor 5 bash -c "xprop -id $1 WM_NORMAL_HINTS | grep -qF 'program specified minimum size: $2 by $3'"
}

# True while the pixel at x,y ($2,$3) of window $1 has the colour of the keyboard focus ring: put
# on a control's edge, one pixel in, it tells that the control has the focus.
wearsRing()
{
    [ "$(xwd -silent -id "$1" | xwdtopnm 2> /dev/null | pnmcut "$2" "$3" 1 1 | pnmtoplainpnm | tail -1 | xargs)" = "255 213 79" ]
}

# Saves a picture of window $1 as $2, once two pictures in a row agree: the window has drawn
# what it was last told to.
saveScreenshot()
{
    local last="" now=""
    for attempt in $(seq 50); do
        now=$(xwd -silent -id "$1" | md5sum)
        [ "$now" != "$last" ] || break
        last=$now
        sleep 0.1
    done
    xwd -silent -id "$1" | xwdtopnm 2> /dev/null | pnmtopng > "$2" || fail "no screenshot $2"
    echo "screenshot: $2"
}

# Clicks at x,y in window $1, and nothing after: no motion follows to wake the program's event
# loop, as none follows a person's click with the hand held still.
clickAt()
{
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Clicks at x,y ($2,$3) in window $1 until the command in the remaining arguments succeeds within
# 4 seconds of a click, six clicks at most: on a busy machine a click that comes before the window
# is ready to take it is lost.
clickUntil()
{
    local window=$1 x=$2 y=$3
    shift 3
    for attempt in 1 2 3 4 5 6; do
        clickAt "$window" "$x" "$y"
        waitFor 4 "$@" && return 0
    done
    return 1
}

# Clicks "Scan Plugins" at its place in window $1 (10,245 120x30) until the command in the
# remaining arguments succeeds; while a scan runs the button takes no click.
clickScanUntil()
{
    local window=$1
    shift
    clickUntil "$window" 70 260 "$@"
}

# True while child process $1 runs (an ended but unreaped child counts as ended).
isRunning()
{
    local state
    state=$(ps -o stat= -p "$1" 2> /dev/null) || return 1
    [[ $state != Z* ]]
}

# Waits up to $2 seconds for child process $1 to end; returns its exit status, 124 on timeout.
# Timed to the millisecond: the shell's whole-second clock could leave as little as one second.
waitForExit()
{
    local deadline=$(($(date +%s%3N) + $2 * 1000))
    while isRunning "$1"; do
        [ "$(date +%s%3N)" -lt $deadline ] || return 124
        sleep 0.1
    done
    wait "$1"
}

# Closes window $2 as a window manager does and expects program $1 to end with status 0 within
# $3 seconds, leaving no loading marker behind.
closeAndExpectCleanExit()
{
    "$closeWindow" "$2"
    local status=0
    waitForExit "$1" "$3" || status=$?
    [ "$status" -ne 124 ] || fail "the program did not end within $3 seconds of closing its window"
    [ "$status" -eq 0 ] || fail "the program exited with status $status"
    [ ! -e "$hostFolder/PluginScanner-Loading.txt" ] || fail "a loading marker was left behind"
}

# A bare X server forgets its atoms when its last client leaves; a window manager keeps them.
"$closeWindow" --hold &
pids+=("$!")
sleep 0.5
isRunning "$!" || fail "cannot reach the X server"
