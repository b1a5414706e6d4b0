#!/usr/bin/env bash
# OpenAI-compatible endpoint benchmark: the fake llama-server streams small
# chunks as fast as it can; a client reads them directly from the fake and
# through /v1/chat/completions. Prints the throughput ratio (goal <= 1.15)
# and the endpoint's added latency per chunk at p50 and p99 (goal p99 <= 1 ms)
# on a paced stream, and the same for a plain TCP forwarder in the endpoint's
# place as a reference. Every request to the workstation carries its access
# key as a bearer token, as outside clients do.
#
# Usage: bench/openai.sh [build-dir]   (default: build). The model server takes
# its usual port, 17781.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
SCRIPT="$WORK/script.json"

mkdir -p "$WORK/app/TOVEL-AI/models"
echo GGUF >"$WORK/app/TOVEL-AI/models/Qwen3.5-2B-Q4_K_M.gguf"
echo '[]' >"$SCRIPT"

bench_start_tovel PATH="$BUILD/fakes:$PATH" FAKE_LLAMA_SCRIPT="$SCRIPT"
bench_load
# The first request starts the model server.
tcurl -s -o /dev/null -H 'Content-Type: application/json' \
  -d '{"model":"qwen3.5-2b-lite","messages":[]}' "$TOVEL_URL/v1/chat/completions"
bench_model_server

DIRECT_BODY='{"messages":[{"role":"user","content":"go"}],"stream":true}'
BODY='{"model":"qwen3.5-2b-lite","messages":[{"role":"user","content":"go"}],"stream":true}'
bench_stream_compare "/v1 endpoint" "$TOVEL_URL/v1/chat/completions" "$BODY" "$DIRECT_BODY" "$SCRIPT" 7
bench_result "openai endpoint throughput endpoint/direct" "$STREAM_RATIO" "<= 1.15" \
  "$(bench_met "$STREAM_RATIO" '<=' 1.15)"
bench_result "openai endpoint added latency p99" "$STREAM_P99 ms" "<= 1 ms" "$(bench_met "$STREAM_P99" '<=' 1)"

# The same streams through a plain forwarder (bench/forward.c) in the
# endpoint's place: what one extra hop costs on this machine, whatever runs in it.
cc -O2 -pthread -o "$WORK/forward" "$(dirname "$0")/forward.c"
"$WORK/forward" "${MODEL_URL##*:}" > "$WORK/forward.port" &
bench_track $!
for _ in $(seq 100); do [ -s "$WORK/forward.port" ] && break; sleep 0.05; done
bench_stream_compare "plain forwarder" "http://127.0.0.1:$(cat "$WORK/forward.port")/v1/chat/completions" \
  "$DIRECT_BODY" "$DIRECT_BODY" "$SCRIPT" 7 "$MODEL_AUTH"
bench_result "openai: plain forwarder added latency p99" "$STREAM_P99 ms" "reference: one extra hop" "-"
