#!/usr/bin/env bash
# The plugins window, as a person uses it: under an X server (the test suite runs under Xvfb),
# with a temporary HOME whose host data folder already knows one plugin and excludes another.
# Opens the window with "Plugins...", saves a screenshot of each page, takes the exclusion back
# with "Scan Again", scans from the main window, and finds the plugin on the "Found" page. What a
# page shows is read through "Show in Folder", which runs the desktop's xdg-open: a stand-in on
# the PATH writes down the folder it was given. Every click is a lone click, nothing moves after it.
# Usage: window_plugins_test.sh <program> <close_window tool> <test plugins folder> <screenshot folder>
set -euo pipefail

app=$1
closeWindow=$2
fixtures=$3
screenshots=$4
source "$(dirname "$0")/window_helpers.sh"

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

mkdir -p "$home/.vst" "$home/.vst3" "$home/bin" "$hostFolder" "$screenshots"
cp "$fixtures/vst2/ZQTestDescribe.so" "$home/.vst/"
cp -r "$fixtures/vst3/ZQTestMulti3.vst3" "$home/.vst3/"
excluded="$home/.vst/ZQTestDescribe.so"
cache="$hostFolder/scannedplugins.xml"
excludeList="$hostFolder/Plugin-Exclude-List.txt"
opened="$home/opened.txt"

cat > "$home/bin/xdg-open" << SCRIPT
#!/bin/sh
printf '%s\n' "\$1" > "$opened"
SCRIPT
chmod +x "$home/bin/xdg-open"

# The host knows the two plugins of ZQTestMulti3 (a scan of ~/.vst3 alone writes them), and the
# exclude list holds ZQTestDescribe with the record a scan writes.
HOME=$home "$(dirname "$app")/zq-host-plugin-scan" "$home/.vst3" > /dev/null || fail "the command-line scan of ~/.vst3 failed"
printf '# excluded 2026-12-17T21:15:03.120+01:00: crashed while loading (file time 2026-11-02T09:00:00.000+01:00)\n%s\n' \
    "$excluded" > "$excludeList"

HOME=$home PATH="$home/bin:$PATH" "$app" >> "$home/output.txt" 2>&1 &
pid=$!
pids+=("$pid")
window=$(findWindows 30 "$pid") || fail "no window titled '$title' appeared"

pluginsTitle="ZQ Host Plugin Scanner: Plugins"
findPluginsWindow()
{
    xdotool search --onlyvisible --name "^${pluginsTitle}\$" 2> /dev/null | head -1
}
pluginsWindowShown() { [ -n "$(findPluginsWindow)" ]; }
pluginsWindowGone() { [ -z "$(findPluginsWindow)" ]; }

# "Plugins..." at (400,205 100x30); a click before the window is ready to take it is tried again.
plugins=""
for attempt in 1 2 3 4 5 6; do
    sleep 0.5
    clickAt "$window" 450 220
    if waitFor 4 pluginsWindowShown; then plugins=$(findPluginsWindow); break; fi
done
[ -n "$plugins" ] || fail "'Plugins...' opened no window titled '$pluginsTitle'"

# A second click brings the same window forward; there is never a second one.
clickAt "$window" 450 220
sleep 1
[ "$(xdotool search --onlyvisible --name "^${pluginsTitle}\$" | wc -l)" -eq 1 ] || fail "a second plugins window opened"

screenshot() { xwd -silent -id "$plugins" | xwdtopnm 2> /dev/null | pnmtopng > "$screenshots/$1" || fail "no screenshot $1"; echo "screenshot: $screenshots/$1"; }
showInFolder() { rm -f "$opened"; clickAt "$plugins" 887 538; waitFor 5 test -s "$opened"; }

# Found: ZQTestMulti3's two plugins. The first row, then "Show in Folder": its folder.
sleep 1
screenshot plugins-found.png
clickAt "$plugins" 100 109
showInFolder || fail "'Show in Folder' on the Found page opened nothing"
[ "$(cat "$opened")" = "$home/.vst3" ] || fail "the Found page's first plugin is not in ~/.vst3: $(cat "$opened")"

# Excluded: its one row, then "Scan Again" takes it back.
clickAt "$plugins" 140 15
sleep 1
clickAt "$plugins" 100 77
sleep 0.5
screenshot plugins-excluded.png
showInFolder || fail "'Show in Folder' on the Excluded page opened nothing"
[ "$(cat "$opened")" = "$home/.vst" ] || fail "the excluded plugin is not in ~/.vst: $(cat "$opened")"
clickAt "$plugins" 621 538
waitFor 5 bash -c "! grep -qF '$excluded' '$excludeList'" || fail "'Scan Again' left the plugin on the exclude list: $(cat "$excludeList")"

# A scan from the main window, raised over the plugins window as a person would, loads it; the Found page shows it, alone under the filter.
marker="$hostFolder/PluginScanner-Loading.txt"
found() { grep -qF "file=\"$excluded\"" "$cache"; }
startedOrFound() { [ -e "$marker" ] || found; }
xdotool windowraise "$window"
clickScanUntil "$window" startedOrFound || fail "pressing 'Scan Plugins' started no scan"
waitFor 300 found || fail "the scan did not put the taken-back plugin into the cache"
xdotool windowraise "$plugins"
clickAt "$plugins" 40 15
sleep 0.5
clickAt "$plugins" 300 51
xdotool type --window "$plugins" "ZQTestDescribe"
sleep 1
clickAt "$plugins" 100 109
showInFolder || fail "'Show in Folder' opened nothing for the filtered Found page"
[ "$(cat "$opened")" = "$home/.vst" ] || fail "the Found page, filtered by the plugin's name, does not show it first: $(cat "$opened")"

# Closing the plugins window leaves the program running; closing the main window ends it.
"$closeWindow" "$plugins"
waitFor 5 pluginsWindowGone || fail "the plugins window did not close"
isRunning "$pid" || fail "closing the plugins window ended the program"
closeAndExpectCleanExit "$pid" "$window" 10
echo "PASS"
