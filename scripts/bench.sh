#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs them once: scan overhead over Debian's VST
# plugins and the test plugins, against Ardour's and Qtractor's scanners (installed here from
# Debian's packages), rescans of 1 000 to 20 000 known files, cache saves, first scans of 2 000
# and 20 000 new files, the listing of 100 000 files, the threads and processes a scan leaves
# with hanging plugins, how long the plugins window holds the message thread over a cache of
# 20 000 descriptions, and one helper's scans of 3 000 plugins that stay loaded and of 3 000 that
# unload. Prints the table and writes it, with this command and bench/notes.md, to BENCHMARKS.md.
# Takes about fourteen minutes, one of them spent waiting out hanging test plugins, and 1.2 GB of
# /tmp for the copies of a test plugin.
#
#   scripts/bench.sh [--baseline-helper=HELPER]
#
# With a helper built from an earlier commit, the scans of plugins that stay loaded are timed in
# that helper too, so that the table shows what changed since.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

baseline=()
for option in "$@"; do
    case "$option" in
        --baseline-helper=*) baseline=("--baseline-helper=$(realpath "${option#*=}")") ;;
        *) echo "bench: unknown option $option" >&2; exit 2 ;;
    esac
done

"$root/scripts/setup.sh" --tests --bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZER= > /dev/null
cmake --build "$build" --target zq_bench -j "$(nproc)"

# Standard error carries the plugins' own chatter and each figure as it is taken.
table=$("$build/zq_bench" "${baseline[@]}" "$build/test-plugins" /usr/lib/vst 2> "$build/bench.log")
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
