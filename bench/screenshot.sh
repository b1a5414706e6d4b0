#!/usr/bin/env bash
# Capture latency of /api/computer/screenshot against ImageMagick's `import`
# and `scrot`, on a private 1920x1080 Xvfb with a busy picture on screen.
# Prints the median of 30 runs of each, the ratios, and the PNG sizes.
# Usage: bench/screenshot.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
build=$BUILD
work=$WORK
runs=30
bench_start_xvfb

# A busy picture: noise and text, shown in a window over the whole screen.
convert -size 1920x1080 plasma:fractal -blur 0x1 -pointsize 22 -fill black \
  -annotate +40+60 "$(seq -s ' ' 1 400 | fold -w 150)" "$work/busy.png"
display -geometry +0+0 -immutable "$work/busy.png" &
bench_track $!
sleep 2

bench_start_tovel
url="$TOVEL_URL/api/computer/screenshot"

median() { bench_median; }
timeit() {  # command... ; prints milliseconds
  local t0 t1
  t0=$(date +%s%N); "$@" > /dev/null || echo "failed: $*" >&2; t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
ours=$(for _ in $(seq $runs); do timeit tcurl -sf -o "$work/ours.png" "$url"; done | median)
im=$(for _ in $(seq $runs); do timeit import -window root "png:$work/im.png"; done | median)
sc=$(for _ in $(seq $runs); do timeit scrot -o "$work/scrot.png"; done | median)

bench_load
echo "median ms: tovel $ours, import $im, scrot $sc"
awk -v a="$ours" -v b="$im" -v c="$sc" 'BEGIN {
  printf "tovel / import: %.2f (goal <= 0.5)\ntovel / scrot:  %.2f (goal <= 1.0)\n", a / b, a / c }'
echo "PNG bytes: tovel $(stat -c %s "$work/ours.png"), import $(stat -c %s "$work/im.png"), scrot $(stat -c %s "$work/scrot.png")"
r_im=$(echo "$ours / $im" | bc -l); r_sc=$(echo "$ours / $sc" | bc -l)
bench_result "screenshot tovel/import" "$(printf '%.2f' "$r_im")" "<= 0.5" "$(bench_met "$r_im" '<=' 0.5)"
bench_result "screenshot tovel/scrot" "$(printf '%.2f' "$r_sc")" "<= 1.0" "$(bench_met "$r_sc" '<=' 1.0)"
