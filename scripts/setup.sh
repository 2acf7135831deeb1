#!/usr/bin/env bash
# Makes this machine ready to build: installs the Debian packages the build needs
# and unpacks the pinned JUCE 8 modules and VST2 headers into build/_deps.
# Usage: scripts/setup.sh [--tests] [--bench] [--fuzz]   (--tests adds what the test suite and
# the benchmarks need, --bench the other hosts' scanners the benchmarks compare with, --fuzz the
# clang that builds the fuzzers)
# On macOS it only unpacks the same pinned packages, taken from Debian's archive, and takes no
# options: Xcode's command-line tools and CMake are installed by hand.
# Re-running it downloads and installs nothing that is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/_deps"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
mac=false
[ "$(uname -s)" = Darwin ] && mac=true

packages=(cmake g++ make pkg-config ccache dpkg-dev
          libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
          libxext-dev libxcursor-dev libpng-dev libjpeg-dev zlib1g-dev fonts-dejavu-core)
for option in "$@"; do
    $mac && { echo "setup: macOS takes no options" >&2; exit 2; }
    case "$option" in
        # Debian's VST plugins are scanned by the tests as plugins nobody here wrote; xwd and
        # netpbm take the window test's screenshot; lintian and the validators check the package.
        --tests) packages+=(googletest libgtest-dev xvfb xauth xdotool x11-utils x11-apps netpbm
                            dpf-plugins-vst lsp-plugins-vst
                            lintian desktop-file-utils appstream man-db) ;;
        --bench) packages+=(ardour qtractor) ;;
        --fuzz) packages+=(clang libclang-rt-14-dev) ;;
        *) echo "setup: unknown option $option" >&2; exit 2 ;;
    esac
done

missing=()
$mac || for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JUCE 8 and the newer FST headers are taken from Debian trixie, pinned by version and checksum.
pins=(
    "juce-modules-source 8.0.6+ds-2 amd64 a57ea8fd7b7c9e213b04737c8f28cee7a4fdb0930fce16dae28f822965a5872e"
    "juce-modules-source-data 8.0.6+ds-2 all ecc4a578b6927a59b7805839a955697242a4848a66fbe9ac99c9405cb7df3b91"
    "fst-dev 0.177.0-1 all 9ff8cf9a643332efa777500e897b7d7af3d22df9f25728306355d9f0de0899f8"
)
stamp="$deps/unpacked.stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${pins[*]}" ]; then
    exit 0
fi

work="$deps/download"
rm -rf "$deps/root" "$work"
mkdir -p "$work/lists/partial" "$work/cache" "$deps/root"

if $mac; then
    # Straight from Debian's pool: a package replaced there by a newer revision is still on
    # snapshot.debian.org.
    checksum=(shasum -a 256 --check --status)
else
    checksum=(sha256sum --check --quiet)
    # The archive comes from the machine's own apt configuration, so local mirrors keep working.
    archive=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk '$2 == "bookworm" { print $1; exit }')
    if [ -z "$archive" ]; then
        echo "setup: no apt source for Debian bookworm is configured; cannot locate the archive for trixie" >&2
        exit 1
    fi
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" > "$work/sources.list"
    # Lists and caches of its own, so the machine's apt state is left as it was.
    apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=/dev/null"
              -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" update -qq
fi

for pin in "${pins[@]}"; do
    read -r name version arch sum <<< "$pin"
    deb="$work/${name}_${version//:/%3a}_${arch}.deb"
    if $mac; then
        case "$name" in
            juce-*) pool=j/juce ;;
            fst-*) pool=f/fst ;;
        esac
        curl --fail --silent --show-error --location --output "$deb" \
            "https://deb.debian.org/debian/pool/main/$pool/$(basename "$deb")"
    else
        (cd "$work" && apt-get "${apt_opts[@]}" download -qq "$name=$version")
    fi
    if ! echo "$sum  $deb" | "${checksum[@]}"; then
        echo "setup: checksum mismatch for $deb; refusing to build against it" >&2
        exit 1
    fi
    if $mac; then
        # macOS's tar (libarchive) reads the package's ar archive and the data inside it.
        tar -xOf "$deb" 'data.tar.*' | tar -xf - -C "$deps/root"
    else
        dpkg-deb -x "$deb" "$deps/root"
    fi
done

rm -rf "$work"
echo "${pins[*]}" > "$stamp"
echo "JUCE modules ready in $deps/root/usr/share/juce/modules"
