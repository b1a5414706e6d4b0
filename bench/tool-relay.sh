#!/usr/bin/env bash
# How much the progress relay costs a chatty tool. The sd-cli stand-in prints
# 100,000 progress lines (every fifth a bar redrawn with carriage returns) as
# fast as it can; we time it writing to /dev/null, then time the same run
# through /api/image/generate until the stream's last event, and print the
# ratio (goal: at most 1.5) and the workstation's peak memory.
#
# Usage: bench/tool-relay.sh [build-dir]   (the build needs tovel and fakes/sd-cli)
set -euo pipefail
BUILD=${1:-$(dirname "$0")/../build}
BUILD=$(cd "$BUILD" && pwd)
TOVEL=$BUILD/tovel
FAKE=$BUILD/fakes/sd-cli
LINES=100000
[[ -x $TOVEL && -x $FAKE ]] || { echo "build tovel and fakes/sd-cli first ($BUILD)" >&2; exit 1; }

ROOT=$(mktemp -d)
SERVER_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$ROOT"
}
trap cleanup EXIT

DATA=$ROOT/TOVEL-AI
mkdir -p "$DATA/engines/sd" "$DATA/models"
ln -s "$FAKE" "$DATA/engines/sd/sd-cli"
for f in flux1-schnell-q4_0.gguf ae.safetensors clip_l.safetensors t5xxl_fp8_e4m3fn.safetensors; do
  echo weights > "$DATA/models/$f"
done
PROMPT="@lines=$LINES @mixed bench"

now() { date +%s.%N; }

# The tool alone, with the arguments the server would give it.
t0=$(now)
"$FAKE" --diffusion-model "$DATA/models/flux1-schnell-q4_0.gguf" --vae "$DATA/models/ae.safetensors" \
  --clip_l "$DATA/models/clip_l.safetensors" --t5xxl "$DATA/models/t5xxl_fp8_e4m3fn.safetensors" \
  -p "$PROMPT" -W 512 -H 512 --steps 4 --cfg-scale 1.00 --sampling-method euler --vae-tiling \
  -o "$ROOT/direct.png" > /dev/null 2>&1
t1=$(now)
tool=$(echo "$t1 - $t0" | bc -l)

# The workstation's access key, fixed here so requests can carry it.
export TOVEL_ACCESS_KEY=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
AUTH="Authorization: Bearer $TOVEL_ACCESS_KEY"
LOCALAPPDATA=$ROOT "$TOVEL" -headless -port 0 2> "$ROOT/server.log" &
SERVER_PID=$!
for _ in $(seq 100); do
  grep -q "listening at" "$ROOT/server.log" 2>/dev/null && break
  sleep 0.1
done
URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$ROOT/server.log" | head -1)
[[ -n $URL ]] || { echo "server did not start" >&2; cat "$ROOT/server.log" >&2; exit 1; }

t0=$(now)
curl -sN -X POST -H 'Content-Type: application/json' -H "$AUTH" \
  --data "{\"prompt\":\"$PROMPT\",\"cfg_scale\":1}" "$URL/api/image/generate" > "$ROOT/stream.txt"
t1=$(now)
relay=$(echo "$t1 - $t0" | bc -l)

events=$(grep -c '^event: progress' "$ROOT/stream.txt" || true)
last=$(grep '^event:' "$ROOT/stream.txt" | tail -1)
peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$SERVER_PID/status")

printf 'tool alone (to /dev/null): %.3f s\n' "$tool"
printf 'through /api/image/generate: %.3f s (%s progress events, last %s)\n' "$relay" "$events" "$last"
printf 'ratio: %.2f (goal <= 1.5)\n' "$(echo "$relay / $tool" | bc -l)"
printf 'workstation peak memory: %.1f MiB\n' "$(echo "$peak_kb / 1024" | bc -l)"
