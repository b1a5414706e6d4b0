#!/usr/bin/env bash
# Chat relay benchmark: the fake llama-server streams small chunks as fast as
# it can; a client reads them directly from the fake and through
# /api/chat/stream. Prints the throughput ratio (goal <= 1.15), the relay's
# added latency per chunk at p50 and p99 (goal p99 <= 1 ms) on a paced
# stream, and the workstation's resident memory during 16 concurrent streams.
#
# Usage: bench/relay.sh [build-dir]   (default: build). The model server takes
# its usual port, 17781.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
ROOT=$WORK/app
SCRIPT="$WORK/script.json"

mkdir -p "$ROOT/TOVEL-AI/models"
for f in DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.mmproj-Q8_0.gguf; do
  echo GGUF >"$ROOT/TOVEL-AI/models/$f"
done
echo '[]' >"$SCRIPT"

bench_start_tovel PATH="$BUILD/fakes:$PATH" FAKE_LLAMA_SCRIPT="$SCRIPT"
bench_load
tcurl -s -X POST -d '{}' "$TOVEL_URL/api/chat/start" >/dev/null
bench_model_server

BODY='{"messages":[{"role":"user","content":"go"}],"stream":true}'
bench_stream_compare relay "$TOVEL_URL/api/chat/stream" "$BODY" "$BODY" "$SCRIPT" 3

# Memory: 16 concurrent paced streams.
export TOVEL_URL SCRIPT TOVEL_PID AUTH_HEADER BODY
python3 - <<'PY'
import json, os, subprocess, time

with open(os.environ["SCRIPT"], "w") as f:
    json.dump([{"content": "x", "repeat": 3000, "chunk_delay_ms": 1}], f)

def rss_kb():
    with open(f"/proc/{os.environ['TOVEL_PID']}/status") as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1])
    return 0

before = rss_kb()
procs = [subprocess.Popen(["curl", "-sN", "-H", os.environ["AUTH_HEADER"], "-o", "/dev/null", "-X", "POST",
                           "-d", os.environ["BODY"], os.environ["TOVEL_URL"] + "/api/chat/stream"])
         for _ in range(16)]
peak = before
while any(p.poll() is None for p in procs):
    peak = max(peak, rss_kb())
    time.sleep(0.05)
print(f"resident memory: idle {before/1024:.1f} MiB, peak during 16 concurrent streams {peak/1024:.1f} MiB")
PY
bench_result "chat relay throughput relay/direct" "$STREAM_RATIO" "<= 1.15" "$(bench_met "$STREAM_RATIO" '<=' 1.15)"
bench_result "chat relay added latency p99" "$STREAM_P99 ms" "<= 1 ms" "$(bench_met "$STREAM_P99" '<=' 1)"
