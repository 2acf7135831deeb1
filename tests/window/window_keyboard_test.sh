#!/usr/bin/env bash
# "Reset to Defaults" from the keyboard, as a user reached it by mistake: under an X server (the
# test suite runs under Xvfb), with a temporary HOME. A folder of the user's own is added through
# "Add Path..." (a stand-in for the desktop's dialog program on the PATH answers with it), then a
# click in the folder list, three Tabs and Return reset the list, and a second Return brings it
# back. What the list holds is read from what scans do with it: a plugin in the user's folder is
# cached by a scan over that folder, and leaves the cache once its file is gone only when a scan
# covers the folder.
# Usage: window_keyboard_test.sh <program> <close_window tool> <test plugins folder>
set -euo pipefail

app=$1
closeWindow=$2
fixtures=$3
source "$(dirname "$0")/window_helpers.sh"

# The default folders hold only what this test puts there: JUCE's VST folders are VST_PATH's.
export VST_PATH="$home/.vst"
mkdir -p "$home/.vst" "$home/.vst3" "$home/mine" "$home/bin"
cache="$hostFolder/scannedplugins.xml"
mine="$home/mine/ZQTestDescribe.so"
cp "$fixtures/vst2/ZQTestDescribe.so" "$mine"

cat > "$home/bin/zenity" << SCRIPT
#!/bin/sh
touch "$home/dialog-shown"
echo "$home/mine"
SCRIPT
chmod +x "$home/bin/zenity"

HOME=$home PATH="$home/bin:$PATH" "$app" >> "$home/output.txt" 2>&1 &
pid=$!
pids+=("$pid")
window=$(findWindows 30 "$pid") || fail "no window titled '$title' appeared"

cached() { [ -f "$cache" ] && grep -qF "file=\"$1\"" "$cache"; }
notCached() { [ -f "$cache" ] && ! grep -qF "file=\"$1\"" "$cache"; }
# A scan holds the host data folder's lock from its start to its end; the buttons that edit the
# list take no focus meanwhile. Only asked once a scan has made the folder.
scanEnded() { flock -n "$hostFolder" true; }

# "Reset to Defaults" (270,205 140x30) as the screen shows it: wearing the focus ring, and a
# picture of it, whose text changes on a reset and on its undo. Each key's work is waited for, as a person sees it before the next key.
resetPicture() { xwd -silent -id "$window" | xwdtopnm 2> /dev/null | pnmcut 270 205 140 30 | md5sum; }
resetPictureIsNot() { [ "$(resetPicture)" != "$1" ]; }
tabToReset()
{
    clickAt "$window" 100 60
    xdotool key Tab Tab Tab
    waitFor 10 wearsRing "$window" 340 206 || fail "three Tabs after a click in the folder list did not reach 'Reset to Defaults'"
}
pressReturn()
{
    local before
    before=$(resetPicture)
    xdotool key Return
    waitFor 10 resetPictureIsNot "$before" || fail "Return changed nothing on 'Reset to Defaults'"
}

# "Add Path..." at (10,205 100x30) runs the dialog; a scan that caches the plugin in the folder
# shows the folder listed.
clickUntil "$window" 60 220 test -e "$home/dialog-shown" || fail "'Add Path...' ran no dialog"
clickScanUntil "$window" cached "$mine" || fail "a scan did not cache the plugin in the added folder"
waitFor 60 scanEnded || fail "the scan did not end"

# A click in the list, three Tabs: "Reset to Defaults". Return resets the list; the second Return
# undoes the reset. Then, with the plugin's file gone, a scan over the user's folder takes it out of
# the cache.
tabToReset
pressReturn
pressReturn
rm "$mine"
clickScanUntil "$window" notCached "$mine" || fail "after Return, Return on 'Reset to Defaults' the added folder was not scanned"
waitFor 60 scanEnded || fail "the scan did not end"

# Return alone resets the list: the next scan leaves the user's folder out. It has been over
# the default folders once it caches a plugin new in ~/.vst3, and so over every listed folder of
# the VST2 format, which scans first.
cp "$fixtures/vst2/ZQTestDescribe.so" "$mine"
tabToReset
pressReturn
newInDefaults="$home/.vst3/ZQTestDescribe3.vst3"
cp -r "$fixtures/vst3/ZQTestDescribe3.vst3" "$newInDefaults"
clickScanUntil "$window" cached "$newInDefaults" || fail "no scan over the default folders after the reset"
notCached "$mine" || fail "Return on 'Reset to Defaults' did not reset the list"
waitFor 60 scanEnded || fail "the scan did not end"

# The button now undoes the reset, also after a scan: the user's folder is scanned again.
tabToReset
pressReturn
clickScanUntil "$window" cached "$mine" || fail "'Undo Reset' did not bring the added folder back"

closeAndExpectCleanExit "$pid" "$window" 10
echo "PASS"
