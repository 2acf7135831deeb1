#!/usr/bin/env bash
# macOS only: sends the app bundle of a build signed with a Developer ID to Apple's notary
# service, waits for its verdict (a few minutes), and staples the ticket to the bundle, so that
# Gatekeeper opens it on other Macs, offline too. On a refusal it prints the service's log.
# Usage: scripts/notarize.sh <build folder> <keychain profile>
# The profile holds the Apple ID's credentials in the keychain; it is stored once with
#   xcrun notarytool store-credentials <profile> --apple-id <Apple ID> --team-id <team ID>
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: scripts/notarize.sh <build folder> <keychain profile>" >&2
    exit 2
fi
build=$1
profile=$2
app="$build/ZQHostPluginScanner.app"

codesign --verify --deep --strict "$app"
# The service refuses ad hoc signatures; better said here than after the upload.
if codesign --display --verbose=2 "$app" 2>&1 | grep -q '^Signature=adhoc'; then
    echo "notarize: $app is signed ad hoc; configure with -DZQ_CODESIGN_IDENTITY=\"Developer ID Application: ...\"" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ditto -c -k --keepParent "$app" "$work/ZQHostPluginScanner.zip"

# The verdict as a property list, for its status and id; a refusal is told below, with its log.
xcrun notarytool submit "$work/ZQHostPluginScanner.zip" --keychain-profile "$profile" --wait \
    --output-format plist > "$work/result.plist" || true
status=$(plutil -extract status raw "$work/result.plist" 2>/dev/null || echo "nothing (no verdict came back)")
if [ "$status" != Accepted ]; then
    echo "notarize: the notary service says $status" >&2
    if id=$(plutil -extract id raw "$work/result.plist" 2>/dev/null); then
        xcrun notarytool log "$id" --keychain-profile "$profile" >&2
    fi
    exit 1
fi

xcrun stapler staple "$app"
xcrun stapler validate "$app"
