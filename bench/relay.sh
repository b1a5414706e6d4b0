#!/usr/bin/env bash
# Chat relay benchmark: the fake llama-server streams small chunks as fast as
# it can; a client reads them directly from the fake and through
# /api/chat/stream. Prints the throughput ratio (goal <= 1.15), the relay's
# added latency per chunk at p50 and p99 (goal p99 <= 1 ms) on a paced
# stream, and the workstation's resident memory during 16 concurrent streams.
#
# Usage: bench/relay.sh [build-dir]   (default: build). Uses port 17781.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
ROOT=$(mktemp -d /tmp/tovel-bench-XXXXXX)
SCRIPT="$ROOT/script.json"
TOVEL_PID=
cleanup() {
  [ -n "$TOVEL_PID" ] && kill -INT "$TOVEL_PID" 2>/dev/null && wait "$TOVEL_PID" 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

mkdir -p "$ROOT/TOVEL-AI/models"
for f in DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.mmproj-Q8_0.gguf; do
  echo GGUF >"$ROOT/TOVEL-AI/models/$f"
done
echo '[]' >"$SCRIPT"

# The workstation's access key, fixed here so requests can carry it.
export TOVEL_ACCESS_KEY=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
AUTH="Authorization: Bearer $TOVEL_ACCESS_KEY"
LOCALAPPDATA="$ROOT" PATH="$BUILD/fakes:$PATH" FAKE_LLAMA_SCRIPT="$SCRIPT" \
  "$BUILD/tovel" -headless -port 0 2>"$ROOT/tovel.log" &
TOVEL_PID=$!
for _ in $(seq 100); do grep -q 'listening at' "$ROOT/tovel.log" && break; sleep 0.1; done
URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$ROOT/tovel.log" | head -1)
curl -s -X POST -H "$AUTH" -d '{}' "$URL/api/chat/start" >/dev/null

export URL SCRIPT TOVEL_PID
python3 - <<'PY'
import http.client, json, os, statistics, subprocess, threading, time

url = os.environ["URL"]
script = os.environ["SCRIPT"]
body = json.dumps({"messages": [{"role": "user", "content": "go"}], "stream": True})

def set_reply(reply):
    with open(script, "w") as f:
        json.dump([reply], f)

auth = "Bearer " + os.environ["TOVEL_ACCESS_KEY"]

def curl_time(target):
    # The bearer is ignored by the model server and wanted by the workstation.
    out = subprocess.run(["curl", "-sN", "-o", "/dev/null", "-w", "%{time_total}", "-X", "POST",
                          "-H", "Content-Type: application/json", "-H", "Authorization: " + auth, "-d", body, target],
                         check=True, capture_output=True, text=True).stdout
    return float(out)

# Throughput: 20,000 small chunks, best of three each way.
set_reply({"content": "x", "repeat": 20000})
direct = min(curl_time("http://127.0.0.1:17781/v1/chat/completions") for _ in range(3))
relay = min(curl_time(url + "/api/chat/stream") for _ in range(3))
print(f"throughput: 20000 chunks direct {direct*1000:.1f} ms, relay {relay*1000:.1f} ms, "
      f"ratio {relay/direct:.3f} (goal <= 1.15)")

# Latency: a paced stream whose chunks carry their send time.
def latencies(host, port, path):
    set_reply({"content": "x", "repeat": 2000, "timestamps": True, "chunk_delay_ms": 1})
    conn = http.client.HTTPConnection(host, port)
    conn.request("POST", path, body, {"Content-Type": "application/json", "Authorization": auth})
    resp = conn.getresponse()
    out = []
    while True:
        line = resp.readline()
        if not line:
            break
        now = time.time_ns() // 1000
        if line.startswith(b"data: {"):
            t = json.loads(line[6:]).get("t_us")
            if t:
                out.append((now - t) / 1000.0)
    conn.close()
    return sorted(out)

def pct(xs, p):
    return xs[min(len(xs) - 1, int(len(xs) * p))]

host, port = url[len("http://"):].split(":")
d = latencies("127.0.0.1", 17781, "/v1/chat/completions")
r = latencies(host, int(port), "/api/chat/stream")
print(f"latency per chunk direct p50 {pct(d,.5):.3f} ms p99 {pct(d,.99):.3f} ms; "
      f"relay p50 {pct(r,.5):.3f} ms p99 {pct(r,.99):.3f} ms")
print(f"relay added latency p50 {pct(r,.5)-pct(d,.5):.3f} ms, p99 {pct(r,.99)-pct(d,.99):.3f} ms (goal p99 <= 1 ms)")

# Memory: 16 concurrent paced streams.
def rss_kb():
    with open(f"/proc/{os.environ['TOVEL_PID']}/status") as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1])
    return 0

set_reply({"content": "x", "repeat": 3000, "chunk_delay_ms": 1})
before = rss_kb()
procs = [subprocess.Popen(["curl", "-sN", "-o", "/dev/null", "-X", "POST", "-H", "Authorization: " + auth, "-d", body,
                           url + "/api/chat/stream"])
         for _ in range(16)]
peak = before
while any(p.poll() is None for p in procs):
    peak = max(peak, rss_kb())
    time.sleep(0.05)
print(f"resident memory: idle {before/1024:.1f} MiB, peak during 16 concurrent streams {peak/1024:.1f} MiB")
PY
