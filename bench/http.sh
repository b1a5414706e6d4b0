#!/usr/bin/env bash
# Start-up time, idle memory and request rates of the HTTP service, with the
# same static file served by nginx for comparison.
# Usage: bench/http.sh [build-dir]
set -euo pipefail
BUILD=${1:-build}
BIN=$(realpath "$BUILD/tovel")
for tool in wrk nginx curl; do
  command -v $tool >/dev/null || { echo "missing $tool: apt-get install -y wrk nginx curl" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'kill $pid $ngpid 2>/dev/null; rm -rf "$work"' EXIT

# The workstation's access key, fixed here so requests can carry it.
export TOVEL_ACCESS_KEY=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
AUTH="Authorization: Bearer $TOVEL_ACCESS_KEY"

# (b) from process start to the first answered catalog request.
start=$(date +%s%N)
LOCALAPPDATA=$work "$BIN" -headless -port 0 2>"$work/log" &
pid=$!
until port=$(grep -o '127.0.0.1:[0-9]*' "$work/log" 2>/dev/null | head -1 | cut -d: -f2) && [ -n "$port" ]; do sleep 0.001; done
until curl -sf -H "$AUTH" -o /dev/null "http://127.0.0.1:$port/api/models/catalog"; do sleep 0.001; done
first=$(( ($(date +%s%N) - start) / 1000000 ))

# (a) idle resident memory.
sleep 0.5
rss=$(awk '/VmRSS/ {printf "%.1f", $2/1024}' /proc/$pid/status)

# (c) request rates: the catalog, one 64 KB embedded asset, and nginx serving
# the same bytes from a folder.
asset=$(curl -s -H "$AUTH" "http://127.0.0.1:$port/" | grep -o 'assets/[^"]*\.js' | head -1)
mkdir -p "$work/www/assets"
chmod 755 "$work"  # nginx workers run as another user
curl -s -H "$AUTH" "http://127.0.0.1:$port/$asset" | head -c 65536 > "$work/www/assets/blob.bin"
# Serve a 64 KB file from the workstation too, from its outputs folder.
cp "$work/www/assets/blob.bin" "$work/TOVEL-AI/outputs/blob.bin"
cat > "$work/nginx.conf" <<NG
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server { listen 127.0.0.1:0; root $work/www; }
}
NG
ngport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -i "s/127.0.0.1:0/127.0.0.1:$ngport/" "$work/nginx.conf"
nginx -c "$work/nginx.conf" -p "$work" &
ngpid=$!
until curl -sf -o /dev/null "http://127.0.0.1:$ngport/assets/blob.bin"; do sleep 0.01; done

rate() { wrk -t2 -c32 -d5s -H "$AUTH" "$1" | awk '/Requests\/sec/ {print $2}'; }
catalog=$(rate "http://127.0.0.1:$port/api/models/catalog")
ours=$(rate "http://127.0.0.1:$port/outputs/blob.bin")
theirs=$(rate "http://127.0.0.1:$ngport/assets/blob.bin")
echo "idle RSS:              ${rss} MB (goal <= 12)"
echo "first catalog answer:  ${first} ms (goal <= 50)"
echo "catalog:               ${catalog} req/s"
echo "64 KB file, ours:      ${ours} req/s"
echo "64 KB file, nginx:     ${theirs} req/s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "static ratio ours/nginx: %.2f (goal >= 0.5)\n", a / b }'
