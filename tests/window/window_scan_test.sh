#!/usr/bin/env bash
# A scan from the real window, as a person runs it: under an X server (the test suite runs under
# Xvfb), with a temporary HOME holding test plugins in its own plugin folders (~/.vst, ~/.vst3),
# which are among the default paths beside Debian's. Presses "Scan Plugins" where it is drawn,
# saves a screenshot during the scan, waits for the end and checks the cache. Then, with a VST2
# plugin that hangs as it loads (its helper process hangs, not the window), presses "Stop" during
# the hang and expects the stop within a second, closes the window during the hang and expects
# the program to end at once, and sends SIGTERM during the hang and expects the same.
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

# Starts the program and clicks "Scan Plugins" until the loading marker shows that a scan loads
# plugins.
startAndScan()
{
    HOME=$home "$app" >> "$home/output.txt" 2>&1 &
    pid=$!
    pids+=("$pid")
    window=$(findWindows 30 "$pid") || fail "no window titled '$title' appeared"
    clickScanUntil "$window" test -e "$marker" || fail "pressing 'Scan Plugins' started no scan"
}

# Waits up to $1 milliseconds for a command to succeed.
waitForMs()
{
    local deadline=$(($(date +%s%3N) + $1))
    shift
    until "$@"; do
        [ "$(date +%s%3N)" -lt $deadline ] || return 1
        sleep 0.05
    done
}

cacheHolds() { [ -f "$cache" ] && grep -q "file=\"$1\"" "$cache"; }
scanEnded() { cacheHolds "$home/.vst/ZQTestDescribe.so" && cacheHolds "$home/.vst3/ZQTestSlow3.vst3" && [ ! -e "$marker" ]; }

startAndScan
sleep 2
mkdir -p "$(dirname "$screenshot")"
xwd -silent -id "$window" | xwdtopnm 2> /dev/null | pnmtopng > "$screenshot" || fail "no screenshot"
echo "screenshot: $screenshot"

waitFor 300 scanEnded || fail "the scan did not end with the test plugins in the cache"
[ "$(grep -c "file=\"$home/.vst3/ZQTestMulti3.vst3\"" "$cache")" -eq 2 ] || fail "the two-plugin file gave no two descriptions"
grep -q 'file="/usr/lib/vst/3BandEQ-vst.so"' "$cache" || fail "Debian's plugins were not scanned"

closeAndExpectCleanExit "$pid" "$window" 5

# The known plugins are skipped from now on, so the hang comes first.
hang="$home/.vst/ZQTestHang.so"
cp "$fixtures/vst2/ZQTestHang.so" "$hang"
markerNamesHang() { [ -f "$marker" ] && iconv -f UTF-16 -t UTF-8 < "$marker" 2> /dev/null | grep -qF "$hang"; }
helperRuns() { pgrep -f -- "--parent $pid\$" > /dev/null; }
stopped() { ! helperRuns && ! markerNamesHang; }

startAndScan
waitFor 60 markerNamesHang || fail "the scan did not reach the hanging plugin"
helperRuns || fail "no helper process loads the plugin"
clickAt "$window" 180 260
waitForMs 1000 stopped || fail "'Stop' did not end the hanging load within a second"
closeAndExpectCleanExit "$pid" "$window" 5

# Closing the window during the hang ends the program at once.
startAndScan
waitFor 60 markerNamesHang || fail "the scan did not reach the hanging plugin again"
closeAndExpectCleanExit "$pid" "$window" 2
helperRuns && fail "a helper process outlived the program"

# SIGTERM to the program and its helper together, as a logout or `pkill -f` sends it, closes the
# window as its close button does: no marker left, nothing excluded.
excludeList="$hostFolder/Plugin-Exclude-List.txt"
excludedBefore=$(cat "$excludeList" 2> /dev/null || true)
startAndScan
waitFor 60 markerNamesHang || fail "the scan did not reach the hanging plugin a third time"
pkill -TERM -f -- "--parent $pid\$" || fail "no helper to send SIGTERM to"
kill -TERM "$pid"
status=0
waitForExit "$pid" 5 || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status, not as its close button does"
[ ! -e "$marker" ] || fail "SIGTERM left a loading marker behind"
[ "$(cat "$excludeList" 2> /dev/null || true)" = "$excludedBefore" ] || fail "SIGTERM got a plugin excluded: $(cat "$excludeList")"
helperRuns && fail "a helper process outlived the program"
echo "PASS"
