#!/usr/bin/env bash
# Fills a folder with links to the VST2 plugins of the Debian packages that scripts/setup.sh
# installs (dpf-plugins-vst, lsp-plugins-vst), one link for each file or folder they put into
# /usr/lib/vst. Tests scan that folder, never /usr/lib/vst itself: a machine may hold more plugins
# there than the tests know.
# Usage: tests/support/link_debian_plugins.sh FOLDER
set -euo pipefail

folder=$1
mkdir -p "$folder"

dpkg-query -L dpf-plugins-vst lsp-plugins-vst | grep -E '^/usr/lib/vst/[^/]+$' | sort -u | while read -r entry; do
    ln -sfn "$entry" "$folder/$(basename "$entry")"
done
