#!/usr/bin/env bash
# The plugins window, as a person uses it: under an X server (the test suite runs under Xvfb),
# with a temporary HOME whose host data folder already knows one plugin and excludes another.
# Opens the window with "Plugins...", checks its place beside the main window, its icon and its
# minimum size, saves a screenshot of each page, takes the exclusion back with "Scan Again", scans
# from the main window, and finds the plugin on the "Found" page. What a page shows is read through
# "Show in Folder", which runs the desktop's xdg-open: a stand-in on the PATH writes down the folder
# it was given. Every click is a lone click, nothing moves after it, and every step waits for what
# the last one must have done, not for a time.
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
printf '# cause [crashed]: crashed (SIGSEGV, Segmentation fault) in its own code (ZQTestDescribe.so)\n# excluded 2026-12-17T21:15:03.120+01:00: crashed while loading (file time 2026-11-02T09:00:00.000+01:00)\n%s\n' \
    "$excluded" > "$excludeList"
# What the system said and the plugin printed, shown below the table for the selected plugin.
printf '{ "format": 1, "plugins": [ { "plugin": "%s", "excluded": "2026-12-17T21:15:03.120+01:00", "details": "Signal: SIGSEGV, Segmentation fault (11)\\nThe crashing instruction lay in: %s", "output": "ZQTestDescribe: reading presets\\n" } ] }\n' \
    "$excluded" "$excluded" > "$hostFolder/Plugin-Exclude-Details.json"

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

# "Plugins..." at (420,205 100x30).
clickUntil "$window" 450 220 pluginsWindowShown || fail "'Plugins...' opened no window titled '$pluginsTitle'"
plugins=$(findPluginsWindow)

# Beside the main window, or at least clear of its scan row (10,245 880x30), and on the screen.
readGeometry "$window"
mainX=$winX
mainY=$winY
readGeometry "$plugins"
echo "main window at $mainX,$mainY, plugins window at $winX,$winY ${winWidth}x$winHeight"
read -r screenWidth screenHeight < <(xdotool getdisplaygeometry)
[ "$winX" -ge 0 ] && [ "$winY" -ge 0 ] && [ $((winX + winWidth)) -le "$screenWidth" ] && [ $((winY + winHeight)) -le "$screenHeight" ] \
    || fail "the plugins window is not on the screen"
[ $((winX + winWidth)) -le $((mainX + 10)) ] || [ "$winX" -ge $((mainX + 890)) ] || [ $((winY + winHeight)) -le $((mainY + 245)) ] \
    || [ "$winY" -ge $((mainY + 275)) ] || fail "the plugins window covers the main window's Scan and Stop"
icon=$(xprop -id "$plugins" _NET_WM_ICON)
[[ $icon == *"Icon (127 x 125)"* ]] || fail "the plugins window has no 127 by 125 icon"

# A second click brings the same window forward; there is never a second one (counted once the
# clicks after it have been taken).
clickAt "$window" 450 220

# The pages' places, as x,y: tabs at the top, the first row of each table, and the buttons along
# the bottom, which are laid out from the window's right.
foundTab=40,15
excludedTab=140,15
foundRow=100,109
excludedRow=100,77
bottom=$((winHeight - 22))
showInFolderButton=$((winWidth - 73)),$bottom

# Clicks at the places given, in turn, then "Show in Folder"; true once it opened a folder.
clickAndShowInFolder()
{
    rm -f "$opened"
    for place in "$@" "$showInFolderButton"; do
        clickAt "$plugins" "${place%,*}" "${place#*,}"
    done
    waitFor 2 test -s "$opened"
}

# Tries the clicks until "Show in Folder" opens a folder, on a busy machine up to 30 seconds.
showInFolderAfter()
{
    local deadline=$((SECONDS + 30))
    until clickAndShowInFolder "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
    done
}

# Found: ZQTestMulti3's two plugins. The first row, then "Show in Folder": its folder.
showInFolderAfter "$foundRow" || fail "'Show in Folder' on the Found page opened nothing"
[ "$(cat "$opened")" = "$home/.vst3" ] || fail "the Found page's first plugin is not in ~/.vst3: $(cat "$opened")"
saveScreenshot "$plugins" "$screenshots/plugins-found.png"
[ "$(xdotool search --onlyvisible --name "^${pluginsTitle}\$" | wc -l)" -eq 1 ] || fail "a second plugins window opened"

# Excluded: its one row, then "Scan Again" takes it back. Only this page's row is in ~/.vst.
excludedShown() { clickAndShowInFolder "$excludedTab" "$excludedRow" && [ "$(cat "$opened")" = "$home/.vst" ]; }
waitFor 30 excludedShown || fail "'Show in Folder' on the Excluded page did not open ~/.vst: $(cat "$opened" 2> /dev/null)"
saveScreenshot "$plugins" "$screenshots/plugins-excluded.png"
takenBack() { ! grep -qF "$excluded" "$excludeList"; }
clickUntil "$plugins" $((winWidth - 339)) "$bottom" takenBack || fail "'Scan Again' left the plugin on the exclude list: $(cat "$excludeList")"

# A scan from the main window, whose scan row the plugins window leaves free, loads it; the Found
# page shows it, alone under the filter.
marker="$hostFolder/PluginScanner-Loading.txt"
found() { grep -qF "file=\"$excluded\"" "$cache"; }
startedOrFound() { [ -e "$marker" ] || found; }
clickScanUntil "$window" startedOrFound || fail "pressing 'Scan Plugins' started no scan"
waitFor 300 found || fail "the scan did not put the taken-back plugin into the cache"
showInFolderAfter "$foundTab" "$foundRow" || fail "the Found page did not come back"
# The filter (8,38 and as wide as the page) takes the keys sent to the window once it wears the
# focus ring, which it does once the click has been taken: no key overtakes it.
# The keys take their time (an input method may see them first): the first row becomes the
# plugin once the filter has them all. Unfiltered, Debian's plugins come first. On a busy machine
# a key sent to the window can be lost, so the filter is typed afresh until it takes.
filteredFirst() { clickAndShowInFolder "$foundRow" && [ "$(cat "$opened")" = "$home/.vst" ]; }
typeFilter()
{
    clickUntil "$plugins" 300 51 wearsRing "$plugins" 300 39 || fail "a click in the filter did not give it the focus"
    xdotool key --window "$plugins" ctrl+a BackSpace
    xdotool type --window "$plugins" "ZQTestDescribe"
    waitFor 10 filteredFirst
}
typeFilter || typeFilter || typeFilter \
    || fail "the Found page, filtered by the plugin's name, does not show it first: $(cat "$opened" 2> /dev/null)"

expectMinimumSize "$plugins" 740 300 || fail "the plugins window does not tell the window manager its minimum size: $(xprop -id "$plugins" WM_NORMAL_HINTS)"

# Closing the plugins window leaves the program running; closing the main window ends it.
"$closeWindow" "$plugins"
waitFor 5 pluginsWindowGone || fail "the plugins window did not close"
isRunning "$pid" || fail "closing the plugins window ended the program"
closeAndExpectCleanExit "$pid" "$window" 10
echo "PASS"
