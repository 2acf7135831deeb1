#!/usr/bin/env bash
# Installs what is missing, then builds and tests twice under Xvfb: the engine's tests with
# ThreadSanitizer, then every test with AddressSanitizer and UndefinedBehaviorSanitizer, ending in
# CTest's summary. Extra arguments go to both CTest runs (e.g. -R Watchdog).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh" --tests

# Builds the tree for one sanitizer (with the CMake options given after it, up to "--") and runs
# CTest in it under a fresh X server.
build_and_test ()
{
    local sanitizer=$1
    shift
    local options=()

    while [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done

    shift
    local build="$root/build/${sanitizer:0:1}san"

    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZER="$sanitizer" "${options[@]}" > /dev/null
    cmake --build "$build" -j "$(nproc)"
    # -noreset: the X server would otherwise reset whenever its last client leaves, dropping a
    # test that connects at that moment with SIGPIPE.
    (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "$(nproc)" "$@")
}

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"

# The window test and the kill harness start the program and the scan child; their threads are the
# engine's, tested here already. The package is built once, without sanitizer, in the second run,
# whose tree has `char` unsigned, as arm64 Linux has it, where AddressSanitizer sees a byte read as
# an index past its table.
build_and_test thread -DZQ_UNSIGNED_CHAR=OFF -- -LE "window|harness|package" "$@"
build_and_test address -DZQ_UNSIGNED_CHAR=ON -- "$@"
