#!/usr/bin/env bash
# Download throughput and memory: a 512 MiB model file served by nginx on
# loopback, fetched by /api/models/download and by curl -o, in alternating
# order (curl first in odd rounds, the workstation first in even ones) with
# the disk settled before every transfer, so neither writer pays for the
# other's write-back. Prints ours/curl throughput over the medians (goal >=
# 0.9) and the workstation's resident-memory growth during its first transfer
# and, at most, during a later one (goal <= 2 MB), with a breakdown of where
# the first one's growth lies.
# Usage: bench/download.sh [build-dir] [rounds]   (default rounds: 4)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
ROUNDS=${2:-4}
MB=512

MODEL_PATH=/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf
MODEL_FILE=$(basename "$MODEL_PATH")
mkdir -p "$WORK/www$(dirname $MODEL_PATH)" "$WORK/app"
head -c $((MB * 1048576)) /dev/urandom > "$WORK/www$MODEL_PATH"
bench_start_nginx "$WORK/www"
bench_start_tovel TOVEL_HUB_URL="$NGINX_URL"
MODELS=$WORK/app/TOVEL-AI/models

# Reads the workstation's resident kB into RSS_KB without starting a program:
# the sampling runs only beside our transfer, and a fork every few
# milliseconds would take CPU from it that curl's run never loses.
rss_kb() {
  local key value unit
  RSS_KB=0
  while read -r key value unit; do
    if [ "$key" = VmRSS: ]; then RSS_KB=$value; return; fi
  done < "/proc/$TOVEL_PID/status"
}
# Resident kB of the heap, of other anonymous memory (thread stacks, large
# buffers) and of mapped files (code of libraries loaded on first use).
rss_parts() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { kind = ($6 == "[heap]") ? "heap" : ($6 == "" || $6 ~ /^\[/) ? "anon" : "file" }
       /^Rss:/ { kb[kind] += $2 }
       END { printf "heap %d anon %d file %d\n", kb["heap"], kb["anon"], kb["file"] }' "/proc/$TOVEL_PID/smaps"
}

# Settling drops the page cache, the served file's pages with the rest: read
# it back in, so that both clients fetch it from memory, not only the one
# that happens to run second.
settle() {
  bench_settle_disk
  cat "$WORK/www$MODEL_PATH" > /dev/null
}

run_curl() {
  local t0
  settle
  t0=$EPOCHREALTIME
  curl -s -o "$WORK/curl.out" "$NGINX_URL$MODEL_PATH"
  echo "$EPOCHREALTIME - $t0" | bc -l >> "$WORK/curl.s"
  rm -f "$WORK/curl.out"
}

run_ours() {
  local t0 base peak pid
  rm -f "$MODELS/$MODEL_FILE"
  settle
  rss_kb; base=$RSS_KB; peak=$base
  [ -s "$WORK/parts.before" ] || rss_parts > "$WORK/parts.before"
  # The end is stamped as the request returns, not when the sampling loop
  # below next looks.
  t0=$EPOCHREALTIME
  (
    tcurl -sN -X POST -d '{"id":"qwen3.5-2b-lite"}' "$TOVEL_URL/api/models/download" > "$WORK/events"
    echo "$EPOCHREALTIME" > "$WORK/ours.end"
  ) &
  pid=$!
  # Library pages and buffers stay resident once touched, so a sample every
  # 100 ms still sees the peak.
  while kill -0 "$pid" 2>/dev/null; do
    rss_kb; [ "$RSS_KB" -gt "$peak" ] && peak=$RSS_KB
    sleep 0.1
  done
  wait "$pid"
  echo "$(cat "$WORK/ours.end") - $t0" | bc -l >> "$WORK/ours.s"
  echo $((peak - base)) >> "$WORK/growth.kb"
  [ -s "$WORK/parts.after" ] || rss_parts > "$WORK/parts.after"
  grep -q '^event: done' "$WORK/events" || { echo "download failed:"; tail -3 "$WORK/events"; exit 1; }
  cmp -s "$MODELS/$MODEL_FILE" "$WORK/www$MODEL_PATH" || { echo "content differs"; exit 1; }
}

bench_load
for i in $(seq "$ROUNDS"); do
  if ((i % 2)); then run_curl; run_ours; else run_ours; run_curl; fi
  printf 'round %d: curl %.2f s, ours %.2f s, growth %d kB\n' "$i" \
    "$(tail -1 "$WORK/curl.s")" "$(tail -1 "$WORK/ours.s")" "$(tail -1 "$WORK/growth.kb")"
done

t_curl=$(bench_median < "$WORK/curl.s")
t_ours=$(bench_median < "$WORK/ours.s")
# The first transfer maps libcurl and the libraries it needs, which the
# workstation loads only on first use so that it starts small; later ones
# show what a transfer itself costs.
growth_mb=$(echo "$(head -1 "$WORK/growth.kb") / 1024" | bc -l)
later_mb=$(echo "$(tail -n +2 "$WORK/growth.kb" | sort -n | tail -1) / 1024" | bc -l)
ratio=$(echo "$t_curl / $t_ours" | bc -l)
printf 'curl -o:            %.2f s (%.0f MB/s, median of %d)\n' "$t_curl" "$(echo "$MB / $t_curl" | bc -l)" "$ROUNDS"
printf 'models/download:    %.2f s (%.0f MB/s, median of %d)\n' "$t_ours" "$(echo "$MB / $t_ours" | bc -l)" "$ROUNDS"
echo "resident kB before the first transfer: $(cat "$WORK/parts.before")"
echo "resident kB after the first transfer:  $(cat "$WORK/parts.after")"
echo "(file pages are libraries mapped on first use, libcurl and its TLS stack among them; they are shared and clean)"
bench_result "download throughput ours/curl" "$(printf '%.2f' "$ratio")" ">= 0.9" "$(bench_met "$ratio" '>=' 0.9)"
bench_result "download peak RSS growth" "$(printf '%.1f MB' "$growth_mb")" "<= 2 MB" "$(bench_met "$growth_mb" '<=' 2)"
anon_mb=$(paste "$WORK/parts.before" "$WORK/parts.after" | awk '{ print (($8 + $10) - ($2 + $4)) / 1024 }')
echo "of which heap and other private memory: $(printf '%.1f' "$anon_mb") MB; the rest is library code mapped once"
bench_result "download peak RSS growth, later transfers" "$(printf '%.1f MB' "$later_mb")" "<= 2 MB" "$(bench_met "$later_mb" '<=' 2)"
