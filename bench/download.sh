#!/usr/bin/env bash
# Download throughput and memory: a 1 GiB model file served by nginx on
# loopback, fetched by /api/models/download and by curl -o.
# Prints ours/curl throughput (goal >= 0.9) and the workstation's peak
# resident-memory growth during the transfer (goal <= 4 MB).
# Usage: bench/download.sh [build-dir]
set -euo pipefail
BUILD=$(realpath "${1:-build}")
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "nginx is missing (scripts/install-deps.sh installs it)"; exit 1; }
WORK=$(mktemp -d /tmp/tovel-bench-dl.XXXXXX)
NGINX_PID= TOVEL_PID=
cleanup() {
  [ -n "$TOVEL_PID" ] && kill "$TOVEL_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

MODEL_PATH=/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf
mkdir -p "$WORK/www$(dirname $MODEL_PATH)" "$WORK/app" "$WORK/nginx"
head -c 1073741824 /dev/urandom > "$WORK/www$MODEL_PATH"
chmod -R a+rX "$WORK"  # nginx workers run as an unprivileged user
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/nginx; proxy_temp_path $WORK/nginx; fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx; scgi_temp_path $WORK/nginx;
  server { listen 127.0.0.1:$PORT; root $WORK/www; }
}
CONF
"$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" & NGINX_PID=$!
until curl -s -o /dev/null "http://127.0.0.1:$PORT/"; do sleep 0.1; done

# The workstation's access key, fixed here so requests can carry it.
export TOVEL_ACCESS_KEY=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
AUTH="Authorization: Bearer $TOVEL_ACCESS_KEY"
LOCALAPPDATA="$WORK/app" TOVEL_HUB_URL="http://127.0.0.1:$PORT" "$BUILD/tovel" -headless -port 0 2> "$WORK/tovel.log" &
TOVEL_PID=$!
until grep -q "listening at" "$WORK/tovel.log"; do sleep 0.1; done
API=$(grep -o 'http://127.0.0.1:[0-9]*' "$WORK/tovel.log" | head -1)

now() { date +%s.%N; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$TOVEL_PID/status"; }

t0=$(now)
curl -s -o "$WORK/curl.out" "http://127.0.0.1:$PORT$MODEL_PATH"
t_curl=$(echo "$(now) - $t0" | bc -l)
rm -f "$WORK/curl.out"

base=$(rss_kb); peak=$base
t0=$(now)
curl -sN -X POST -H "$AUTH" -d '{"id":"qwen3.5-2b-lite"}' "$API/api/models/download" > "$WORK/events" & CURL_PID=$!
while kill -0 "$CURL_PID" 2>/dev/null; do
  r=$(rss_kb); [ "$r" -gt "$peak" ] && peak=$r
  sleep 0.05
done
t_ours=$(echo "$(now) - $t0" | bc -l)
grep -q '^event: done' "$WORK/events" || { echo "download failed:"; tail -3 "$WORK/events"; exit 1; }
cmp -s "$WORK/app/TOVEL-AI/models/Qwen3.5-2B-Q4_K_M.gguf" "$WORK/www$MODEL_PATH" || { echo "content differs"; exit 1; }

printf 'curl -o:            %.2f s (%.0f MB/s)\n' "$t_curl" "$(echo "1024 / $t_curl" | bc -l)"
printf 'models/download:    %.2f s (%.0f MB/s)\n' "$t_ours" "$(echo "1024 / $t_ours" | bc -l)"
printf 'throughput ours/curl: %.2f (goal >= 0.9)\n' "$(echo "$t_curl / $t_ours" | bc -l)"
printf 'peak RSS growth:      %.1f MB (goal <= 4)\n' "$(echo "($peak - $base) / 1024" | bc -l)"
