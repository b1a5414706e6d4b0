# An engine install from a fixture release over loopback: the Windows asset
# rules pick the CUDA build with its runtime companion, the Vulkan build or
# the CPU build by the requested backend, and each lands unpacked in the
# engine folder.
rel=$work/releases
mkdir -p "$rel/repos/ggml-org/llama.cpp" "$rel/dl"
python3 - "$rel" <<'PY'
import json, sys, zipfile
root = sys.argv[1]
names = {  # asset name -> the marker file inside it
    "llama-b9-bin-ubuntu-vulkan-x64.tar.gz": None,      # a Linux build: never chosen here
    "cudart-llama-bin-win-cuda-12.4-x64.zip": "cudart.txt",
    "llama-b9-bin-win-cpu-x64.zip": "cpu.txt",
    "llama-b9-bin-win-vulkan-x64.zip": "vulkan.txt",
    "llama-b9-bin-win-cuda-12.4-x64.zip": "cuda.txt",
}
assets = []
for name, marker in names.items():
    with zipfile.ZipFile(f"{root}/dl/{name}", "w") as z:
        z.writestr(marker or "linux.txt", name)
    assets.append({"name": name, "browser_download_url": f"BASE/dl/{name}"})
open(f"{root}/repos/ggml-org/llama.cpp/releases.json", "w").write(json.dumps([{"tag_name": "b9", "assets": assets}]))
PY
python3 -c '
import http.server, functools, sys
class Releases(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path.startswith("/repos/"):  # the API answer, with this server in its addresses
            base = "http://127.0.0.1:%d" % self.server.server_address[1]
            body = open(sys.argv[1] + self.path.split("?")[0] + ".json").read().replace("BASE", base).encode()
            self.send_response(200); self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
        else:
            super().do_GET()
h = functools.partial(Releases, directory=sys.argv[1])
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), h)
open(sys.argv[2], "w").write(str(s.server_address[1]))
s.serve_forever()' "$rel" "$work/releases.port" &
releases_pid=$!
trap 'kill $releases_pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$work/releases.port" ] && break; sleep 0.1; done
[ -s "$work/releases.port" ] || fail "the fixture releases API did not start"
api_base=http://127.0.0.1:$(cat "$work/releases.port")

start_tovel TOVEL_GITHUB_API="$api_base"
data_win=$(api "$base/api/system/info" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data_dir"])') ||
  fail "GET /api/system/info"
llama=$("$wine" winepath -u "$data_win" 2>/dev/null | tr -d '\r')/engines/llama
for case in "cuda cuda.txt cudart.txt" "vulkan vulkan.txt" "cpu cpu.txt"; do
  set -- $case
  backend=$1; shift
  rm -rf "$llama"
  api -N -H 'Content-Type: application/json' --data "{\"id\":\"llama.cpp\",\"backend\":\"$backend\"}" \
    "$base/api/engines/install" >"$work/install.sse" || fail "POST /api/engines/install ($backend)"
  grep -q '^event: done' "$work/install.sse" || fail "$backend install: $(cat "$work/install.sse")"
  got=$(cd "$llama" 2>/dev/null && ls | sort | tr "\n" " ") || got="(no folder $llama; stream: $(cat "$work/install.sse"))"
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || { find "$llama/.." >&2; cat "$work/install.sse" >&2; fail "$backend install left: $got (want $want)"; }
  echo "$backend: $got"
done
stop_tovel
