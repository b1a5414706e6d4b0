#!/usr/bin/env bash
# Makes tovel.ico, the executable's icon group, from the page's own icon:
# its largest image scaled to each size Windows asks for (16 to 256 pixels).
# Run again when web/public/tovel.ico changes; needs ImageMagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../../web/public/tovel.ico
# The largest layer of the page's icon is the best source for every size.
largest=$(identify -format '%w %p\n' "$src" | sort -n | tail -1 | cut -d' ' -f2)
convert "$src[$largest]" -background none -define icon:auto-resize=256,128,64,48,32,24,16 "$here/tovel.ico"
identify "$here/tovel.ico"
