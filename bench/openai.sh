#!/usr/bin/env bash
# OpenAI-compatible endpoint benchmark: the fake llama-server streams small
# chunks as fast as it can; a client reads them directly from the fake and
# through /v1/chat/completions. Prints the throughput ratio (goal <= 1.15)
# and the endpoint's added latency per chunk at p50 and p99 (goal p99 <= 1 ms)
# on a paced stream.
#
# The workstation runs with a fixed access key (TOVEL_ACCESS_KEY) and every
# request to it carries it as a bearer token, as outside clients do.
#
# Usage: bench/openai.sh [build-dir]   (default: build). Uses port 17781.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
ROOT=$(mktemp -d /tmp/tovel-bench-XXXXXX)
SCRIPT="$ROOT/script.json"
KEY=bench-openai-key-0123456789abcde  # 32 characters, for this run only
TOVEL_PID=
cleanup() {
  [ -n "$TOVEL_PID" ] && kill -INT "$TOVEL_PID" 2>/dev/null && wait "$TOVEL_PID" 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

mkdir -p "$ROOT/TOVEL-AI/models"
echo GGUF >"$ROOT/TOVEL-AI/models/Qwen3.5-2B-Q4_K_M.gguf"
echo '[]' >"$SCRIPT"

LOCALAPPDATA="$ROOT" PATH="$BUILD/fakes:$PATH" FAKE_LLAMA_SCRIPT="$SCRIPT" TOVEL_ACCESS_KEY="$KEY" \
  "$BUILD/tovel" -headless -port 0 2>"$ROOT/tovel.log" &
TOVEL_PID=$!
for _ in $(seq 100); do grep -q 'listening at' "$ROOT/tovel.log" && break; sleep 0.1; done
URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$ROOT/tovel.log" | head -1)
# The first request starts the model server.
curl -s -o /dev/null -H "Authorization: Bearer $KEY" -H 'Content-Type: application/json' \
  -d '{"model":"qwen3.5-2b-lite","messages":[]}' "$URL/v1/chat/completions"

# The direct baseline needs the model server's per-launch key, which it takes
# from its environment.
FAKE_PID=$(pgrep -n -x llama-server -P "$TOVEL_PID")
MODEL_KEY=$(tr '\0' '\n' <"/proc/$FAKE_PID/environ" | sed -n 's/^LLAMA_API_KEY=//p')

export URL SCRIPT KEY MODEL_KEY
python3 - <<'PY'
import http.client, json, os, subprocess, time

url = os.environ["URL"]
script = os.environ["SCRIPT"]
auth = "Authorization: Bearer " + os.environ["KEY"]
direct_body = json.dumps({"messages": [{"role": "user", "content": "go"}], "stream": True})
endpoint_body = json.dumps({"model": "qwen3.5-2b-lite", "messages": [{"role": "user", "content": "go"}], "stream": True})

def set_reply(reply):
    with open(script, "w") as f:
        json.dump([reply], f)

model_auth = "Authorization: Bearer " + os.environ["MODEL_KEY"]

def curl_time(target, body, auth):
    out = subprocess.run(["curl", "-sN", "-o", "/dev/null", "-w", "%{time_total}", "-X", "POST",
                          "-H", "Content-Type: application/json", "-H", auth, "-d", body, target],
                         check=True, capture_output=True, text=True).stdout
    return float(out)

# Throughput: 20,000 small chunks, best of seven each way, the two ways taken
# in turn so that a burst of load elsewhere on the machine hits both alike.
set_reply({"content": "x", "repeat": 20000})
direct, endpoint = float("inf"), float("inf")
for _ in range(7):
    direct = min(direct, curl_time("http://127.0.0.1:17781/v1/chat/completions", direct_body, model_auth))
    endpoint = min(endpoint, curl_time(url + "/v1/chat/completions", endpoint_body, auth))
print(f"throughput: 20000 chunks direct {direct*1000:.1f} ms, /v1 endpoint {endpoint*1000:.1f} ms, "
      f"ratio {endpoint/direct:.3f} (goal <= 1.15)")

# Latency: a paced stream whose chunks carry their send time.
def latencies(host, port, body, key):
    set_reply({"content": "x", "repeat": 2000, "timestamps": True, "chunk_delay_ms": 1})
    conn = http.client.HTTPConnection(host, port)
    conn.request("POST", "/v1/chat/completions", body,
                 {"Content-Type": "application/json", "Authorization": "Bearer " + key})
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
d = latencies("127.0.0.1", 17781, direct_body, os.environ["MODEL_KEY"])
e = latencies(host, int(port), endpoint_body, os.environ["KEY"])
print(f"latency per chunk direct p50 {pct(d,.5):.3f} ms p99 {pct(d,.99):.3f} ms; "
      f"/v1 endpoint p50 {pct(e,.5):.3f} ms p99 {pct(e,.99):.3f} ms")
print(f"endpoint added latency p50 {pct(e,.5)-pct(d,.5):.3f} ms, p99 {pct(e,.99)-pct(d,.99):.3f} ms "
      f"(goal p99 <= 1 ms)")
print(f"load average: {os.getloadavg()[0]:.2f}")
PY
