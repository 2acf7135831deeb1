#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" --target ZQHostPluginScanner -j "$(nproc)"
exec "$build/zq-host-plugin-scanner"
