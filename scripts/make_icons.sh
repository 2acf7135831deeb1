#!/usr/bin/env bash
# Regenerates the desktop icons in resources/linux/icons/<N>x<N>/ from resources/logo.png.
# Usage: scripts/make_icons.sh   (needs ImageMagick: apt-get install imagemagick)
#
# logo.png is 127x125, and icon themes want square pictures, so it is first centred on a
# transparent 128x128 canvas: the 128 icon is then the logo pixel for pixel, and each smaller
# size is scaled down from that. No size above 128 is made, because scaling the logo up only
# blurs it: larger sizes come from icons/scalable/zq-host-plugin-scanner.svg, which is drawn
# by hand and is not touched here.
# Time stamps and other metadata are left out of the PNGs, so running this again on the same
# logo gives the same files and git sees no change.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
logo="$root/resources/logo.png"
icons="$root/resources/linux/icons"
name=zq-host-plugin-scanner

# Some machines put a stand-in named convert ahead of ImageMagick's on PATH, so take the first
# one that says it is ImageMagick.
convert=""
for candidate in magick convert /usr/bin/convert; do
    if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -version 2>/dev/null | grep -q ImageMagick; then
        convert=$candidate
        break
    fi
done
if [ -z "$convert" ]; then
    echo "make_icons: ImageMagick is needed (apt-get install imagemagick)" >&2
    exit 1
fi

for size in 16 22 24 32 48 64 128; do
    mkdir -p "$icons/${size}x${size}"
    "$convert" "$logo" -background none -gravity center -extent 128x128 \
        -filter Lanczos -resize "${size}x${size}" \
        -strip -define png:exclude-chunks=date,time \
        "PNG32:$icons/${size}x${size}/$name.png"
done
