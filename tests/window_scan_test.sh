#!/usr/bin/env bash
# A scan from the real window, as a person runs it: under an X server (the test suite runs under
# Xvfb), with a temporary HOME holding test plugins in its own plugin folders (~/.vst, ~/.vst3),
# which are among the default paths beside Debian's. Presses "Scan Plugins" where it is drawn,
# saves a screenshot during the scan, waits for the end and checks the cache. Then closes the
# window during a second scan and checks that the program ends cleanly.
# Usage: window_scan_test.sh <program> <close_window tool> <test plugins folder> <screenshot file>
set -euo pipefail

app=$1
closeWindow=$2
fixtures=$3
screenshot=$4
source "$(dirname "$0")/window_helpers.sh"

mkdir -p "$home/.vst" "$home/.vst3"
cp "$fixtures/vst2/ZQTestDescribe.so" "$home/.vst/"
cp -r "$fixtures/vst3/ZQTestMulti3.vst3" "$fixtures/vst3/ZQTestSlow3.vst3" "$home/.vst3/"
cache="$hostFolder/scannedplugins.xml"
marker="$hostFolder/PluginScanner-Loading.txt"

# Debian's LSP plugins leak from a shared library that is unloaded again, which LeakSanitizer
# cannot then name or suppress; the in-process tests check the program's own code for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Starts the program and clicks "Scan Plugins" at its place in the window (10,245 120x30).
startAndScan()
{
    HOME=$home "$app" >> "$home/output.txt" 2>&1 &
    pid=$!
    pids+=("$pid")
    window=$(findWindows 30) || fail "no window titled '$title' appeared"
    sleep 0.5
    xdotool mousemove --window "$window" 70 260 click 1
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

cacheHolds() { [ -f "$cache" ] && grep -q "file=\"$1\"" "$cache"; }
scanEnded() { cacheHolds "$home/.vst/ZQTestDescribe.so" && cacheHolds "$home/.vst3/ZQTestSlow3.vst3" && [ ! -e "$marker" ]; }

startAndScan
waitFor 20 test -e "$marker" || fail "pressing 'Scan Plugins' started no scan"
sleep 2
mkdir -p "$(dirname "$screenshot")"
xwd -silent -id "$window" | xwdtopnm 2> /dev/null | pnmtopng > "$screenshot" || fail "no screenshot"
echo "screenshot: $screenshot"

waitFor 300 scanEnded || fail "the scan did not end with the test plugins in the cache"
[ "$(grep -c "file=\"$home/.vst3/ZQTestMulti3.vst3\"" "$cache")" -eq 2 ] || fail "the two-plugin file gave no two descriptions"
grep -q 'file="/usr/lib/vst/3BandEQ-vst.so"' "$cache" || fail "Debian's plugins were not scanned"

closeAndExpectCleanExit "$pid" "$window" 5

# Closing during a scan: the scan stops, the program ends, no marker stays behind.
rm "$cache"
startAndScan
waitFor 20 test -e "$marker" || fail "the second scan did not start"
sleep 1
closeAndExpectCleanExit "$pid" "$window" 10
echo "PASS"
