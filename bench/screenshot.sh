#!/usr/bin/env bash
# Capture latency of /api/computer/screenshot against ImageMagick's `import`
# and `scrot`, on a private 1920x1080 Xvfb with a busy picture on screen.
# Prints the median of 30 runs of each, the ratios, and the PNG sizes.
# Usage: bench/screenshot.sh [build-dir]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=30
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/displayfd")"

# A busy picture: noise and text, shown in a window over the whole screen.
convert -size 1920x1080 plasma:fractal -blur 0x1 -pointsize 22 -fill black \
  -annotate +40+60 "$(seq -s ' ' 1 400 | fold -w 150)" "$work/busy.png"
display -geometry +0+0 -immutable "$work/busy.png" &
pids+=($!)
sleep 2

# The workstation's access key, fixed here so requests can carry it.
export TOVEL_ACCESS_KEY=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
AUTH="Authorization: Bearer $TOVEL_ACCESS_KEY"
LOCALAPPDATA="$work/data" "$build/tovel" -headless -port 0 2> "$work/tovel.log" &
pids+=($!)
for _ in $(seq 100); do grep -q "listening at" "$work/tovel.log" && break; sleep 0.1; done
url="$(grep -o 'http://[0-9.:]*' "$work/tovel.log" | head -1)/api/computer/screenshot"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
timeit() {  # command... ; prints milliseconds
  local t0 t1
  t0=$(date +%s%N); "$@" > /dev/null || echo "failed: $*" >&2; t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
ours=$(for _ in $(seq $runs); do timeit curl -sf -H "$AUTH" -o "$work/ours.png" "$url"; done | median)
im=$(for _ in $(seq $runs); do timeit import -window root "png:$work/im.png"; done | median)
sc=$(for _ in $(seq $runs); do timeit scrot -o "$work/scrot.png"; done | median)

echo "median ms: tovel $ours, import $im, scrot $sc"
awk -v a="$ours" -v b="$im" -v c="$sc" 'BEGIN {
  printf "tovel / import: %.2f (goal <= 0.5)\ntovel / scrot:  %.2f (goal <= 1.0)\n", a / b, a / c }'
echo "PNG bytes: tovel $(stat -c %s "$work/ours.png"), import $(stat -c %s "$work/im.png"), scrot $(stat -c %s "$work/scrot.png")"
