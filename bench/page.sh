#!/usr/bin/env bash
# Page weight and first paint of the chat view.
#
#   bash bench/page.sh [build-dir] [runs]
#
# Prints the raw and gzip sizes of the application script and style sheet,
# the bytes the first view loads, and the time from navigation to the first
# painted frame of the chat view, as a ratio against a blank page loaded the
# same way in the same browser (both over loopback HTTP); and the same for the
# first contentful paint (the boot card).
# Goals: application script <= 120 KB gzip (three.js not counted); the boot
# card's first contentful paint <= 1.5x the blank page; the chat view ready
# under the card before the card starts to fade.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
bench_init "${1:-}"
export TOVEL_BUILD_DIR=$BUILD
export BENCH_RUNS=${2:-7}
bench_load
node "$here/page.mjs"
