#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs them once: scan overhead over Debian's VST
# plugins and the test plugins, against Ardour's and Qtractor's scanners (installed here from
# Debian's packages), rescans of 1 000 to 20 000 known files, cache saves, first scans of 2 000
# and 20 000 new files, the listing of 100 000 files, the threads and processes a scan leaves
# with hanging plugins, and how long the plugins window holds the message thread over a cache of
# 20 000 descriptions. Prints the table and writes it, with this command and bench/notes.md, to
# BENCHMARKS.md. Takes about thirteen minutes, one of them spent waiting out hanging test plugins,
# and 1.2 GB of /tmp for the copies of a test plugin.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

"$root/scripts/setup.sh" --tests --bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZER= > /dev/null
cmake --build "$build" --target zq_bench -j "$(nproc)"

# Standard error carries the plugins' own chatter and each figure as it is taken.
table=$("$build/zq_bench" "$build/test-plugins" /usr/lib/vst 2> "$build/bench.log")
echo "$table"

{
    echo "# Benchmarks"
    echo
    echo "Made by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d'), commit $(git -C "$root" rev-parse --short HEAD)," \
         "on $(nproc) cores of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'):" \
         "a build with \`-O2\` and no sanitizer. Times are taken within one run, as ratios and growth."
    echo
    echo "$table"
    echo
    cat "$root/bench/notes.md"
} > "$root/BENCHMARKS.md"
echo "Written to BENCHMARKS.md"
