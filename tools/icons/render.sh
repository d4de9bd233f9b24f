#!/usr/bin/env bash
# Renders Corvane's application icons from their SVG sources.
#
#   icons/corvane.svg        the badge with the monogram "Co": 32 pixels and up
#   icons/corvane-small.svg  the badge with a single "C", drawn for the pixel grid: 16 and 24 pixels
#
# Writes into icons/:
#   16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 128x128.png 256x256.png
#   icon.png   (512x512)
#   icon.ico   (16, 24, 32, 48 and 64 pixels as 32-bit BMP entries, 256 as a PNG entry)
#
# Needs: rsvg-convert (Debian package librsvg2-bin) and python3 (standard library only; the ICO
# container is written by tools/icons/make_ico.py). The generated files are committed, so building
# Corvane does not need either; run this only after editing an SVG.
#
# Usage: tools/icons/render.sh   (from anywhere)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
icons="$(cd "$here/../../icons" && pwd)"

for tool in rsvg-convert python3; do
    command -v "$tool" >/dev/null || { echo "render.sh: $tool is missing" >&2; exit 1; }
done

render() { # render SOURCE SIZE OUTPUT
    rsvg-convert --width "$2" --height "$2" --format png --output "$3" "$1"
}

for size in 16 24; do
    render "$icons/corvane-small.svg" "$size" "$icons/${size}x${size}.png"
done
for size in 32 48 64 128 256; do
    render "$icons/corvane.svg" "$size" "$icons/${size}x${size}.png"
done
render "$icons/corvane.svg" 512 "$icons/icon.png"

python3 "$here/make_ico.py" "$icons/icon.ico" \
    "$icons/16x16.png" "$icons/24x24.png" "$icons/32x32.png" \
    "$icons/48x48.png" "$icons/64x64.png" "$icons/256x256.png"

echo "render.sh: icons written to $icons"
