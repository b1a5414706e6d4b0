#!/usr/bin/env bash
# Chat relay benchmark: the fake llama-server streams small chunks as fast as
# it can; a client reads them directly from the fake and through
# /api/chat/stream. Prints the throughput ratio (goal <= 1.15), the relay's
# added latency per chunk at p50 and p99 (goal p99 <= 1 ms) on a paced
# stream, and the workstation's resident memory during 16 concurrent streams.
#
# Usage: bench/relay.sh [build-dir]   (default: build). Uses port 17781.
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
URL=$TOVEL_URL
bench_load
tcurl -s -X POST -d '{}' "$URL/api/chat/start" >/dev/null
# The direct baseline needs the model server's per-launch key, which it takes
# from its environment.
FAKE_PID=$(pgrep -n -x llama-server -P "$TOVEL_PID")
MODEL_AUTH="Authorization: Bearer $(tr '\0' '\n' <"/proc/$FAKE_PID/environ" | sed -n 's/^LLAMA_API_KEY=//p')"

export URL SCRIPT TOVEL_PID AUTH_HEADER MODEL_AUTH WORK
python3 - <<'PY'
import http.client, json, os, statistics, subprocess, threading, time

auth = os.environ["AUTH_HEADER"]
model_auth = os.environ["MODEL_AUTH"]
def as_header(h):
    return dict([tuple(p.strip() for p in h.split(":", 1))])

url = os.environ["URL"]
script = os.environ["SCRIPT"]
body = json.dumps({"messages": [{"role": "user", "content": "go"}], "stream": True})

def set_reply(reply):
    with open(script, "w") as f:
        json.dump([reply], f)

def curl_time(target, auth):
    out = subprocess.run(["curl", "-sN", "-H", auth, "-o", "/dev/null", "-w", "%{time_total}", "-X", "POST",
                          "-H", "Content-Type: application/json", "-d", body, target],
                         check=True, capture_output=True, text=True).stdout
    return float(out)

# Throughput: 20,000 small chunks, best of three each way.
set_reply({"content": "x", "repeat": 20000})
direct = min(curl_time("http://127.0.0.1:17781/v1/chat/completions", model_auth) for _ in range(3))
relay = min(curl_time(url + "/api/chat/stream", auth) for _ in range(3))
print(f"throughput: 20000 chunks direct {direct*1000:.1f} ms, relay {relay*1000:.1f} ms, "
      f"ratio {relay/direct:.3f} (goal <= 1.15)")
with open(os.environ["WORK"] + "/figures", "a") as f:
    f.write(f"throughput {relay/direct:.3f}\n")

# Latency: a paced stream whose chunks carry their send time.
def latencies(host, port, path, auth):
    set_reply({"content": "x", "repeat": 2000, "timestamps": True, "chunk_delay_ms": 1})
    conn = http.client.HTTPConnection(host, port)
    conn.request("POST", path, body, {"Content-Type": "application/json", **as_header(auth)})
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
d = latencies("127.0.0.1", 17781, "/v1/chat/completions", model_auth)
r = latencies(host, int(port), "/api/chat/stream", auth)
print(f"latency per chunk direct p50 {pct(d,.5):.3f} ms p99 {pct(d,.99):.3f} ms; "
      f"relay p50 {pct(r,.5):.3f} ms p99 {pct(r,.99):.3f} ms")
print(f"relay added latency p50 {pct(r,.5)-pct(d,.5):.3f} ms, p99 {pct(r,.99)-pct(d,.99):.3f} ms (goal p99 <= 1 ms)")
with open(os.environ["WORK"] + "/figures", "a") as f:
    f.write(f"p99 {pct(r,.99)-pct(d,.99):.3f}\n")

# Memory: 16 concurrent paced streams.
def rss_kb():
    with open(f"/proc/{os.environ['TOVEL_PID']}/status") as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1])
    return 0

set_reply({"content": "x", "repeat": 3000, "chunk_delay_ms": 1})
before = rss_kb()
procs = [subprocess.Popen(["curl", "-sN", "-H", auth, "-o", "/dev/null", "-X", "POST", "-d", body, url + "/api/chat/stream"])
         for _ in range(16)]
peak = before
while any(p.poll() is None for p in procs):
    peak = max(peak, rss_kb())
    time.sleep(0.05)
print(f"resident memory: idle {before/1024:.1f} MiB, peak during 16 concurrent streams {peak/1024:.1f} MiB")
PY
thr=$(awk '/^throughput/ {print $2}' "$WORK/figures")
p99=$(awk '/^p99/ {print $2}' "$WORK/figures")
bench_result "chat relay throughput relay/direct" "$thr" "<= 1.15" "$(bench_met "$thr" '<=' 1.15)"
bench_result "chat relay added latency p99" "$p99 ms" "<= 1 ms" "$(bench_met "$p99" '<=' 1)"
