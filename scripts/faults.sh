#!/usr/bin/env bash
# The fault harness's long runs, outside the test suite: scans killed at random moments over
# Debian's VST plugins and the test plugins that load, in a build without sanitizers, then five
# fuzzers (the three files, the cache's fast reader and the helper's frames) for a fixed time
# each, in a clang build with AddressSanitizer. Takes about 15 minutes for the kills and the
# fuzzers' time on top.
# Usage: scripts/faults.sh [kills] [seconds per fuzzer]   (defaults: 50 and 300)
# ZQ_SEED picks the kill delays (default 1); any loss or fuzzer finding fails the script.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
kills=${1:-50}
seconds=${2:-300}

"$root/scripts/setup.sh" --tests --fuzz

build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZER= > /dev/null
cmake --build "$build" --target zq_kill_harness zq_scan_child zq_test_plugins -j "$(nproc)"

work=$(mktemp -d /tmp/zq-faults-XXXXXX)
trap 'rm -rf "$work"' EXIT

plugins="$work/plugins"
mkdir -p "$plugins"
for plugin in vst2/ZQTestDescribe.so vst2/ZQTestSlow.so vst2/ZQTestGarbage.so vst3/ZQTestDescribe3.vst3 \
              vst3/ZQTestMulti3.vst3 vst3/ZQTestFast3.vst3 vst3/ZQTestSlow3.vst3; do
    cp -r "$build/test-plugins/$plugin" "$plugins/"
done

echo "== $kills kills =="
"$root/tests/support/link_debian_plugins.sh" "$work/debian"
"$build/zq_kill_harness" "$build/zq_scan_child" "$kills" "${ZQ_SEED:-1}" "$plugins" "$work/debian"

fuzz="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZER=fuzzer \
    -DZQ_BUILD_TESTS=OFF > /dev/null
cmake --build "$fuzz" --target zq_fuzz_plugin_cache zq_fuzz_exclude_list zq_fuzz_loading_marker \
    zq_fuzz_cache_reader zq_fuzz_helper_frames -j "$(nproc)"

findings="$fuzz/findings"
mkdir -p "$findings"
for target in plugin_cache exclude_list loading_marker cache_reader helper_frames; do
    echo "== fuzzing the $target reader for $seconds s =="
    corpus="$work/corpus-$target"
    mkdir -p "$corpus"
    cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
    # A scan start that takes 10 s over a 4 KiB file counts as a hang.
    if ! "$fuzz/zq_fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
            -artifact_prefix="$findings/$target-" "$corpus" > "$fuzz/$target.log" 2>&1; then
        tail -n 40 "$fuzz/$target.log"
        echo "The $target fuzzer found a fault; its input is in $findings" >&2
        exit 1
    fi
    grep -E "^Done" "$fuzz/$target.log"
done
echo "No losses, crashes or hangs."
