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

# Clicks at x,y in window $1, and nothing after: no motion follows to wake the program's event
# loop, as none follows a person's click with the hand held still.
clickAt()
{
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Clicks "Scan Plugins" at its place in window $1 (10,245 120x30) until the command in the
# remaining arguments succeeds within 4 seconds of a click: on a busy machine a click that comes
# before the window is ready to take it is lost, and while a scan runs the button takes no click.
clickScanUntil()
{
    local window=$1
    shift
    for attempt in 1 2 3 4 5 6; do
        sleep 0.5
        clickAt "$window" 70 260
        waitFor 4 "$@" && return 0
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
