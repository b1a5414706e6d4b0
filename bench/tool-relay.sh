#!/usr/bin/env bash
# How much the progress relay costs a chatty tool. The sd-cli stand-in prints
# 100,000 progress lines (every fifth a bar redrawn with carriage returns) as
# fast as it can; we time it writing to /dev/null, then time the same run
# through /api/image/generate until the stream's last event (timed by the
# client), alternating the two, and print the ratio of the medians (goal: at most 1.5) and the
# workstation's peak memory.
#
# Usage: bench/tool-relay.sh [build-dir] [runs]   (the build needs tovel and fakes/sd-cli; runs: 7)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
RUNS=${2:-7}
FAKE=$BUILD/fakes/sd-cli
LINES=100000
[[ -x $FAKE ]] || { echo "build fakes/sd-cli first ($BUILD)" >&2; exit 1; }

DATA=$WORK/app/TOVEL-AI
mkdir -p "$DATA/engines/sd" "$DATA/models"
ln -s "$FAKE" "$DATA/engines/sd/sd-cli"
for f in flux1-schnell-q4_0.gguf ae.safetensors clip_l.safetensors t5xxl_fp8_e4m3fn.safetensors; do
  echo weights > "$DATA/models/$f"
done
PROMPT="@lines=$LINES @mixed bench"
bench_start_tovel

tool_once() {  # the tool alone, with the arguments the server would give it
  local t0
  t0=$EPOCHREALTIME
  "$FAKE" --diffusion-model "$DATA/models/flux1-schnell-q4_0.gguf" --vae "$DATA/models/ae.safetensors" \
    --clip_l "$DATA/models/clip_l.safetensors" --t5xxl "$DATA/models/t5xxl_fp8_e4m3fn.safetensors" \
    -p "$PROMPT" -W 512 -H 512 --steps 4 --cfg-scale 1.00 --sampling-method euler --vae-tiling \
    -o "$WORK/direct.png" > /dev/null 2>&1
  echo "$EPOCHREALTIME - $t0" | bc -l >> "$WORK/tool.s"
}

# Timed by the client from the start of its request to the stream's end, as
# bench/relay.sh does, so the client's own process start-up (curl loading its
# TLS stack) is not counted against the relay.
relay_once() {
  tcurl -sN -X POST -H 'Content-Type: application/json' -w '%{time_total}\n' -o "$WORK/stream.txt" \
    --data "{\"prompt\":\"$PROMPT\",\"cfg_scale\":1}" "$TOVEL_URL/api/image/generate" >> "$WORK/relay.s"
}

bench_load
tool_once; relay_once  # warm the page cache and the workstation
: > "$WORK/tool.s"; : > "$WORK/relay.s"
for i in $(seq "$RUNS"); do
  if ((i % 2)); then tool_once; relay_once; else relay_once; tool_once; fi
done
tool=$(bench_median < "$WORK/tool.s")
relay=$(bench_median < "$WORK/relay.s")

events=$(grep -c '^event: progress' "$WORK/stream.txt" || true)
last=$(grep '^event:' "$WORK/stream.txt" | tail -1)
peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$TOVEL_PID/status")
ratio=$(echo "$relay / $tool" | bc -l)

printf 'tool alone (to /dev/null): %.3f s (median of %d)\n' "$tool" "$RUNS"
printf 'through /api/image/generate: %.3f s (%s progress events, last %s)\n' "$relay" "$events" "$last"
printf 'workstation peak memory: %.1f MiB\n' "$(echo "$peak_kb / 1024" | bc -l)"
bench_result "tool progress relay / tool alone" "$(printf '%.2f' "$ratio")" "<= 1.5" "$(bench_met "$ratio" '<=' 1.5)"
