#!/usr/bin/env bash
# Builds the Debian package from a release build (no sanitizer) in build/package and leaves it
# there as zq-host-plugin-scanner_<version>_<arch>.deb; prints the file's path last.
# Usage: scripts/package.sh [--with-test-plugins]   (the packaging test also builds the test
# plugins there, which the package never holds)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/package"
testPlugins=OFF
for option in "$@"; do
    case "$option" in
        --with-test-plugins) testPlugins=ON ;;
        *) echo "package: unknown option $option" >&2; exit 2 ;;
    esac
done

"$root/scripts/setup.sh"

# Debian's own compiler and linker flags for packages (hardening included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS" \
CFLAGS="$(dpkg-buildflags --get CFLAGS) $CPPFLAGS" \
LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=OFF \
          -DZQ_BUILD_TEST_PLUGINS=$testPlugins > /dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB > /dev/null)
ls "$build"/*.deb
