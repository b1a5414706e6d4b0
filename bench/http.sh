#!/usr/bin/env bash
# Start-up time, idle memory and request rates of the HTTP service, with
# nginx as the reference: from process start to the first answered request
# (ours: the catalog; nginx: a static file), alternating the two over a few
# cold starts; idle resident memory; and the same 64 KB file served by both.
# Usage: bench/http.sh [build-dir] [starts]   (default starts: 7)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
STARTS=${2:-7}
for tool in wrk nginx curl python3; do
  command -v $tool >/dev/null || { echo "missing $tool: apt-get install -y wrk nginx curl python3" >&2; exit 1; }
done

# Both servers are started by the same small program, which then connects
# every millisecond until a request is answered with 200, prints the
# milliseconds since the start, and ends the server; its own start-up is
# outside the figure.
cat > "$WORK/first.py" <<'PY'
import http.client, subprocess, sys, time
port, path, key, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
headers = {"Authorization": "Bearer " + key} if key else {}
start = time.perf_counter()
proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while True:
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        c.request("GET", path, headers=headers)
        if c.getresponse().status == 200:
            break
    except OSError:
        pass
    if proc.poll() is not None:
        sys.exit("the server ended before it answered: " + " ".join(cmd))
    time.sleep(0.001)
print((time.perf_counter() - start) * 1000)
proc.terminate()
proc.wait()
PY
mkdir -p "$WORK/www/assets" "$WORK/ng"
echo ok > "$WORK/www/index.html"
chmod -R a+rX "$WORK"

start_ours() {
  local port
  port=$(bench_free_port)
  rm -rf "$WORK/cold"
  LOCALAPPDATA="$WORK/cold" python3 "$WORK/first.py" "$port" /api/models/catalog "$TOVEL_ACCESS_KEY" \
    "$BUILD/tovel" -headless -port "$port" >> "$WORK/ours.ms"
}
start_nginx() {
  local port
  port=$(bench_free_port)
  cat > "$WORK/ng/nginx.conf" <<NG
worker_processes 1;
daemon off;
pid $WORK/ng/nginx.pid;
error_log $WORK/ng/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $WORK/ng; proxy_temp_path $WORK/ng; fastcgi_temp_path $WORK/ng;
  uwsgi_temp_path $WORK/ng; scgi_temp_path $WORK/ng;
  server { listen 127.0.0.1:$port; root $WORK/www; }
}
NG
  python3 "$WORK/first.py" "$port" /index.html "" nginx -c "$WORK/ng/nginx.conf" -p "$WORK/ng" >> "$WORK/nginx.ms"
}

bench_load
start_ours; start_nginx  # warm the page cache
: > "$WORK/ours.ms"; : > "$WORK/nginx.ms"
for i in $(seq "$STARTS"); do
  if ((i % 2)); then start_ours; start_nginx; else start_nginx; start_ours; fi
done
first=$(bench_median < "$WORK/ours.ms")
ngfirst=$(bench_median < "$WORK/nginx.ms")

# Idle resident memory of a workstation that has answered one request.
bench_start_tovel
tcurl -sf -o /dev/null "$TOVEL_URL/api/models/catalog"
sleep 0.5
rss=$(awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$TOVEL_PID/status")

# Request rates: the catalog, one 64 KB embedded asset, and nginx serving the
# same bytes from a folder.
asset=$(tcurl -s "$TOVEL_URL/" | grep -o 'assets/[^"]*\.js' | head -1)
tcurl -s -o "$WORK/asset" "$TOVEL_URL/$asset"
head -c 65536 "$WORK/asset" > "$WORK/www/assets/blob.bin"
cp "$WORK/www/assets/blob.bin" "$WORK/app/TOVEL-AI/outputs/blob.bin"
bench_start_nginx "$WORK/www"
rate() { wrk -t2 -c32 -d5s "$@" | awk '/Requests\/sec/ {print $2}'; }
catalog=$(rate -H "$AUTH_HEADER" "$TOVEL_URL/api/models/catalog")
ours=$(rate -H "$AUTH_HEADER" "$TOVEL_URL/outputs/blob.bin")
theirs=$(rate "$NGINX_URL/assets/blob.bin")

printf "first answered request: ours %.1f ms, nginx %.1f ms (medians of %d)\n" "$first" "$ngfirst" "$STARTS"
echo "catalog:               ${catalog} req/s"
echo "64 KB file, ours:      ${ours} req/s"
echo "64 KB file, nginx:     ${theirs} req/s"
startratio=$(echo "$first / $ngfirst" | bc -l)
static=$(echo "$ours / $theirs" | bc -l)
bench_result "start to first answer ours/nginx" "$(printf '%.2f' "$startratio")" "<= 1.0" "$(bench_met "$startratio" '<=' 1.0)"
bench_result "idle RSS headless" "$rss MB" "<= 10 MB" "$(bench_met "$rss" '<=' 10)"
bench_result "64 KB file req/s ours/nginx" "$(printf '%.2f' "$static")" ">= 0.5" "$(bench_met "$static" '>=' 0.5)"
