#!/usr/bin/env bash
# Checks on Linux, as far as a machine without macOS can, what cmake/MacBundle.cmake makes a Mac
# do: it is included into a project of three stand-in programs with the scanner's names, and
# codesign, sips and iconutil are stand-ins that note their arguments. Checked: the bundle's
# parts and the order of the signatures (helper, command, bundle), that a rebuilt helper alone is
# copied again and everything signed again, that nothing is redone when nothing changed, that a
# Developer ID signs with a time stamp, and the Info.plist as CMake fills it in (read by Python's
# plistlib). Needs cmake, a C compiler and python3; takes a few seconds.
# Usage: scripts/check_mac_bundle.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/zq-mac-bundle-XXXXXX)
trap 'rm -rf "$work"' EXIT
log="$work/tools.log"
version=$(sed -n 's/^project (ZQHostPluginScanner VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

fail ()
{
    echo "check_mac_bundle: $*" >&2
    echo "--- the tools were called so:" >&2
    cat "$log" >&2
    exit 1
}

mkdir -p "$work/bin" "$work/project"
cat > "$work/bin/codesign" << 'TOOL'
#!/bin/sh
echo "codesign $*" >> "$ZQ_TOOLS_LOG"
TOOL
# sips writes its input to the file after --out; iconutil lists the iconset into the icon file.
cat > "$work/bin/sips" << 'TOOL'
#!/bin/sh
echo "sips $*" >> "$ZQ_TOOLS_LOG"
previous=""
for argument in "$@"; do
    [ "$argument" = --out ] && input=$previous
    [ "$previous" = --out ] && output=$argument
    previous=$argument
done
cp "$input" "$output"
TOOL
cat > "$work/bin/iconutil" << 'TOOL'
#!/bin/sh
echo "iconutil $*" >> "$ZQ_TOOLS_LOG"
ls "$5" > "$4"
TOOL
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" ZQ_TOOLS_LOG="$log"

cat > "$work/project/CMakeLists.txt" << PROJECT
cmake_minimum_required (VERSION 3.22)
project (ZQHostPluginScanner VERSION $version LANGUAGES C)
set (CMAKE_RUNTIME_OUTPUT_DIRECTORY "\${CMAKE_BINARY_DIR}")
set (CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
add_executable (ZQHostPluginScannerHelper main.c helper.c)
add_executable (ZQHostPluginScan main.c)
add_executable (ZQHostPluginScanner main.c)
set_target_properties (ZQHostPluginScan PROPERTIES OUTPUT_NAME zq-host-plugin-scan)
set (CMAKE_SOURCE_DIR "$root")
set (zqAppId com.zq.HostPluginScanner)
include ("$root/cmake/MacBundle.cmake")
# Linux's linker has no -sectcreate: the option is checked here, then taken off.
foreach (program ZQHostPluginScan ZQHostPluginScannerHelper)
    get_target_property (options \${program} LINK_OPTIONS)
    if (NOT options MATCHES "-sectcreate,__TEXT,__info_plist,")
        message (FATAL_ERROR "\${program}'s Info.plist is not linked in: \${options}")
    endif()
    set_property (TARGET \${program} PROPERTY LINK_OPTIONS "")
endforeach()
PROJECT
echo 'int main (void) { return 0; }' > "$work/project/main.c"
echo 'int helperPart (void) { return 1; }' > "$work/project/helper.c"

build="$work/build"
bundle="$build/ZQHostPluginScanner.app"
cmake -S "$work/project" -B "$build" > /dev/null
cmake --build "$build" > "$work/build.log"

for part in MacOS/ZQHostPluginScannerHelper MacOS/zq-host-plugin-scan Resources/ZQHostPluginScanner.icns; do
    [ -f "$bundle/Contents/$part" ] || fail "the bundle holds no Contents/$part"
done
grep -q '^icon_16x16@2x.png$' "$bundle/Contents/Resources/ZQHostPluginScanner.icns" || fail "the icon was made from no iconset"

signOptions="--force --options runtime --entitlements $root/resources/Entitlements.plist --sign -"
expected="codesign $signOptions $bundle/Contents/MacOS/ZQHostPluginScannerHelper
codesign $signOptions $bundle/Contents/MacOS/zq-host-plugin-scan
codesign $signOptions $bundle"
[ "$(grep '^codesign' "$log")" = "$expected" ] || fail "not signed helper first, then the command, then the bundle"

: > "$log"
echo 'int helperPart (void) { return 2; }' > "$work/project/helper.c"
cmake --build "$build" > "$work/build.log"
grep -q 'Copying ZQHostPluginScannerHelper into the app bundle' "$work/build.log" || fail "a rebuilt helper is not copied again"
if grep -q 'Copying zq-host-plugin-scan\|Linking C executable ZQHostPluginScanner$' "$work/build.log"; then
    fail "a change to the helper alone redid more than the helper"
fi
[ "$(grep '^codesign' "$log")" = "$expected" ] || fail "a rebuilt helper is not signed again, with the bundle after it"

: > "$log"
cmake --build "$build" > "$work/build.log"
[ ! -s "$log" ] || fail "a build with nothing changed ran the tools again"

: > "$log"
cmake -S "$work/project" -B "$build" -DZQ_CODESIGN_IDENTITY="Developer ID Application: ZQ (TEAMID)" > /dev/null
cmake --build "$build" > "$work/build.log"
grep -q -- "--sign Developer ID Application: ZQ (TEAMID) --timestamp $bundle\$" "$log" \
    || fail "a Developer ID does not sign the bundle with a time stamp"

# CMake fills in the Info.plist's CFBundleExecutable from the target, as here.
cat > "$work/fill.cmake" << 'FILL'
set (MACOSX_BUNDLE_EXECUTABLE_NAME ZQHostPluginScanner)
configure_file ("${INPUT}" "${OUTPUT}")
FILL
cmake -DINPUT="$build/mac/Info.plist" -DOUTPUT="$work/Info.plist" -P "$work/fill.cmake"
python3 - "$work/Info.plist" "$build/mac/ZQHostPluginScan-Info.plist" "$version" << 'CHECK'
import plistlib, sys

app = plistlib.load (open (sys.argv[1], "rb"))
command = plistlib.load (open (sys.argv[2], "rb"))
version = sys.argv[3]
expected = {
    "CFBundleIdentifier": "com.zq.HostPluginScanner", "CFBundleExecutable": "ZQHostPluginScanner",
    "CFBundleIconFile": "ZQHostPluginScanner", "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": version, "CFBundleVersion": version,
    "NSHighResolutionCapable": True, "LSMinimumSystemVersion": "11.0",
}
wrong = {key: app.get (key) for key, value in expected.items() if app.get (key) != value}
if command.get ("CFBundleIdentifier") != "com.zq.HostPluginScanner.scan" or command.get ("CFBundleVersion") != version:
    wrong["the command's"] = command
if wrong:
    sys.exit ("check_mac_bundle: the Info.plist says %r" % wrong)
CHECK

echo "The bundle's build steps, signatures and Info.plist are as a Mac should have them."
