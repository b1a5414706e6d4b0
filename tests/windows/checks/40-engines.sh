# Engines on Windows: the catalog finds llama-server.exe in the engines
# folder, a model comes down from a hub over loopback, the model server starts
# through the API and a chat streams through the relay, the agent's
# run_command goes through the shell, tovel.exe asked to close after both
# stops its model server and exits 0, and tovel.exe killed hard leaves no
# model server behind (the job object closes with it).
engine=$(dirname "$exe")/fakes/engines/llama-server.exe
[ -f "$engine" ] || fail "no $engine: run make windows first"
json_get() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1], {"d": d}))' "$1"; }

# A hub on loopback serving the small model's one file by the catalog's path.
hubroot=$work/hub
hubfile=$hubroot/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf
mkdir -p "$(dirname "$hubfile")"
{ printf GGUF; head -c 1048576 /dev/urandom; } >"$hubfile"
python3 -c '
import http.server, functools, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
h = functools.partial(Quiet, directory=sys.argv[1])
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), h)
open(sys.argv[2], "w").write(str(s.server_address[1]))
s.serve_forever()' "$hubroot" "$work/hub.port" &
hub_pid=$!
trap 'kill $hub_pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$work/hub.port" ] && break; sleep 0.1; done
[ -s "$work/hub.port" ] || fail "the fixture hub did not start"
hub=http://127.0.0.1:$(cat "$work/hub.port")

token=tovel-wine-engine-$$
# The model's replies in order: the chat's, then the agent's tool call (its
# command runs through PowerShell; the stand-in echoes it), then the agent's
# last reply, which closes the run.
replies=$(python3 -c 'import json,sys; print(json.dumps(["Hello from the Windows model.",
  "<tool_call>{\"name\":\"run_command\",\"arguments\":{\"command\":\"echo " + sys.argv[1] + "\"}}</tool_call>",
  "All done."]))' "$token")
start_tovel TOVEL_HUB_URL="$hub" FAKE_LLAMA_REPLIES="$replies"

data_win=$(api "$base/api/system/info" | json_get 'd["data_dir"]') || fail "GET /api/system/info"
data=$("$wine" winepath -u "$data_win" 2>/dev/null | tr -d '\r')
[ -d "$data" ] || fail "data folder $data_win ($data) does not exist"

# Found below the engines folder, at any depth; the folder name carries this
# run's token so the process can be told from other runs' by its command line.
catalog() { api "$base/api/models/catalog" | json_get "$1"; }
[ "$(catalog '[e["installed"] for e in d["engines"] if e["id"]=="llama.cpp"][0]')" = False ] ||
  fail "llama.cpp installed before it was placed"
mkdir -p "$data/engines/llama/$token/bin"
cp "$engine" "$data/engines/llama/$token/bin/"
found=$(catalog '[e.get("exe_path","") for e in d["engines"] if e["id"]=="llama.cpp"][0]')
# (the part below the engines folder is joined with "/" for now: Windows
# takes either separator)
[[ ${found//\//\\} == *"\\engines\\llama\\$token\\bin\\llama-server.exe" ]] || fail "catalog engine path: $found"
echo "catalog found $found"

# The model from the hub: progress, done, and the same bytes in models\.
api -N -H 'Content-Type: application/json' --data '{"id":"qwen3.5-2b-lite"}' \
  "$base/api/models/download" >"$work/download.sse" || fail "POST /api/models/download"
grep -q '^event: done' "$work/download.sse" && grep -q '"ok":true' "$work/download.sse" &&
  grep -qx 'data: {"percent":100,"message":"\[1/1\] Qwen3.5-2B-Q4_K_M.gguf · verified"}' "$work/download.sse" ||
  fail "download: $(cat "$work/download.sse")"
cmp -s "$hubfile" "$data/models/Qwen3.5-2B-Q4_K_M.gguf" || fail "the downloaded model differs from the hub's"
[ "$(catalog '[m["installed"] for m in d["models"] if m["id"]=="qwen3.5-2b-lite"][0]')" = True ] ||
  fail "the downloaded model is not installed in the catalog"
echo "downloaded the model from $hub"

# The model server from the API, then a chat streamed through the relay
# (the stand-in refuses requests without the key tovel gave it).
start=$(api -H 'Content-Type: application/json' --data '{"model_id":"qwen3.5-2b-lite"}' "$base/api/chat/start") ||
  fail "POST /api/chat/start"
[ "$start" = '{"running":true,"message":"ready"}' ] || fail "chat start: $start"
model_port=$(pgrep -af "$token" | sed -n 's/.*--port \([0-9]*\).*/\1/p' | head -n 1)
[ -n "$model_port" ] || fail "no model server process carries $token: $(pgrep -af "$token")"
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 -H 'Content-Type: application/json' \
  --data '{"messages":[]}' "http://127.0.0.1:$model_port/v1/chat/completions")
[ "$status" = 401 ] || fail "the model server answered $status without its key, not 401"
# The key goes through the environment: a command line is readable by all.
pgrep -af "$token" | grep -q -- --api-key && fail "the model server's key is on its command line"
api -N -H 'Content-Type: application/json' --data '{"messages":[{"role":"user","content":"hi"}]}' \
  "$base/api/chat/stream" >"$work/chat.sse" || fail "POST /api/chat/stream"
reply=$(python3 -c '
import json, sys
text, last = "", ""
for block in open(sys.argv[1]).read().split("\n\n"):
    if not block.startswith("data: "): continue
    last = block
    if block == "data: [DONE]": continue
    delta = json.loads(block[6:])["choices"][0]["delta"]
    if isinstance(delta.get("content"), str): text += delta["content"]
print(text if last == "data: [DONE]" else "no [DONE] at the end")' "$work/chat.sse")
[ "$reply" = "Hello from the Windows model." ] || fail "chat reply: $reply; stream: $(cat "$work/chat.sse")"
echo "chat relayed: $reply"

model_server_gone() {
  for _ in $(seq 1 150); do pgrep -f "$token" >/dev/null || return 0; sleep 0.2; done
  return 1
}
# The agent in the same process.
api -N -H 'Content-Type: application/json' --data '{"prompt":"go","auto_approve":true}' \
  "$base/api/agent/run" >"$work/agent.sse" || fail "POST /api/agent/run"
python3 -c '
import json, sys
events = []
for block in open(sys.argv[1]).read().split("\n\n"):
    lines = dict(l.split(": ", 1) for l in block.splitlines() if ": " in l)
    if "event" in lines: events.append((lines["event"], json.loads(lines.get("data", "null"))))
names = [e for e, _ in events]
assert names == ["tool_result", "assistant", "done"], names
tool = events[0][1]
assert tool["tool"] == "run_command" and tool["output"].startswith("[exit 0]\n"), tool
assert "ran: echo " + sys.argv[2] in tool["output"], tool
assert events[1][1]["text"] == "All done.", events[1]
' "$work/agent.sse" "$token" || fail "agent run: $(cat "$work/agent.sse")"
echo "agent ran its command"

# Asked to close after a chat and an agent run, tovel.exe stops its model
# server and exits 0.
stop_tovel
model_server_gone || fail "the model server outlived tovel.exe asked to close"
echo "the model server stopped with tovel.exe"

start_tovel
start=$(api -H 'Content-Type: application/json' --data '{"model_id":"qwen3.5-2b-lite"}' "$base/api/chat/start") ||
  fail "POST /api/chat/start"
[ "$start" = '{"running":true,"message":"ready"}' ] || fail "chat start after a restart: $start"

# Killed hard, tovel.exe cannot stop its children itself: the job object it
# put them in must end them when its last handle goes.
pgrep -f "$token" >/dev/null || fail "no model server process carries $token"
kill -9 "$tovel_pid"
wait_exit 137
model_server_gone || fail "the model server outlived tovel.exe killed hard"
echo "no model server left after a hard kill"
