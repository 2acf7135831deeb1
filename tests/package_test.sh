#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package.sh from a release build (left in
# build/package), checked with Debian's own tools, unpacked into a temporary root and run from
# there under the test suite's X server with a temporary HOME. The window opens and scans, and so
# does the command, both through the unpacked helper: a plugin that crashes as it loads is
# excluded while the program goes on, which only a helper process makes possible.
# Usage: package_test.sh <close_window tool>
set -euo pipefail

closeWindow=$1
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/window/window_helpers.sh"

deb=$("$root/scripts/package.sh" --with-test-plugins | tail -n 1)
fixtures="$root/build/package/test-plugins"
echo "package: $deb"

lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings"
dpkg-deb --field "$deb" Recommends | grep -qw xdg-utils || fail "the package does not recommend xdg-utils, which 'Show in Folder' runs"

unpacked="$home/root"
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/com.zq.HostPluginScanner.desktop" \
    || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/com.zq.HostPluginScanner.metainfo.xml" \
    || fail "the AppStream metadata is not valid"
icon=$(sed -n 's/^Icon=//p' "$unpacked/usr/share/applications/com.zq.HostPluginScanner.desktop")
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128; do
    [ -f "$unpacked/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon named $icon"
done
[ -f "$unpacked/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon named $icon"
for page in zq-host-plugin-scanner zq-host-plugin-scan; do
    man -l "$unpacked/usr/share/man/man1/$page.1.gz" > /dev/null 2>&1 || fail "no manual page for $page"
done

# The command, found through PATH as a user types it.
mkdir -p "$home/command/plugins"
cp "$fixtures/vst2/ZQTestDescribe.so" "$fixtures/vst2/ZQTestCrash.so" "$home/command/plugins/"
status=0
HOME="$home/command" PATH="$unpacked/usr/bin:$PATH" zq-host-plugin-scan "$home/command/plugins" \
    > "$home/command.txt" 2> "$home/command-errors.txt" || status=$?
cat "$home/command.txt"
[ "$status" -eq 0 ] || fail "the command exited with status $status"
grep -q "] Scanned: $home/command/plugins/ZQTestDescribe.so\$" "$home/command.txt" || fail "the command found no plugin"
grep -q "] CRASHED: $home/command/plugins/ZQTestCrash.so - excluding\$" "$home/command.txt" \
    || fail "the command did not survive a crashing plugin"
! grep -q "Plugin helper not available" "$home/command.txt" || fail "the command did not find the unpacked helper"

# The window, whose default folders include ~/.vst.
mkdir -p "$home/.vst"
cp "$fixtures/vst2/ZQTestDescribe.so" "$fixtures/vst2/ZQTestCrash.so" "$home/.vst/"
HOME=$home "$unpacked/usr/bin/zq-host-plugin-scanner" > "$home/output.txt" 2>&1 &
pid=$!
pids+=("$pid")
window=$(findWindows 30 "$pid") || fail "no window titled '$title' appeared"

# A scan creates the host data folder as it starts.
clickScanUntil "$window" test -d "$hostFolder" || fail "pressing 'Scan Plugins' started no scan"
crashExcluded() { grep -qxF "$home/.vst/ZQTestCrash.so" "$hostFolder/Plugin-Exclude-List.txt" 2> /dev/null; }
found() { grep -qF "file=\"$home/.vst/ZQTestDescribe.so\"" "$hostFolder/scannedplugins.xml" 2> /dev/null; }
waitFor 300 crashExcluded || fail "the window's scan did not exclude the crashing plugin"
waitFor 300 found || fail "the window's scan did not find the test plugin"
isRunning "$pid" || fail "the program did not survive the crashing plugin"
closeAndExpectCleanExit "$pid" "$window" 5
echo "PASS"
