#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and runs the whole test
# suite under Xvfb, ending in CTest's summary. Extra arguments go to CTest (e.g. -L window).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/asan"

"$root/scripts/setup.sh" --tests
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZER=address > /dev/null
cmake --build "$build" -j "$(nproc)"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)" "$@"
