#!/usr/bin/env bash
# Archive unpacking: a ~300 MB zip of a few thousand files, unpacked by the
# workstation's installer (timed from its "extracting" event to "done") and by
# bsdtar -xf. Prints ours/bsdtar time (goal <= 1.2).
# Usage: bench/unpack.sh [build-dir]
set -euo pipefail
BUILD=$(realpath "${1:-build}")
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "nginx is missing (scripts/install-deps.sh installs it)"; exit 1; }
WORK=$(mktemp -d /tmp/tovel-bench-unpack.XXXXXX)
NGINX_PID= TOVEL_PID=
cleanup() {
  [ -n "$TOVEL_PID" ] && kill "$TOVEL_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

ASSET=llama-b9999-bin-ubuntu-x64.zip
mkdir -p "$WORK/tree/llama-b9999" "$WORK/www/dl" "$WORK/www/repos/ggml-org/llama.cpp" "$WORK/app" "$WORK/nginx" "$WORK/bsdtar"
# 3000 files of 100 KiB: half compressible text, half random bytes.
python3 - "$WORK/tree/llama-b9999" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
for i in range(3000):
    d = os.path.join(root, "d%02d" % (i % 30))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
        if i % 2:
            f.write(os.urandom(102400))
        else:
            out = bytearray()
            while len(out) < 102400:
                out += rng.choice(words) + b" "
            f.write(bytes(out[:102400]))
PY
(cd "$WORK/tree" && zip -qr "$WORK/www/dl/$ASSET" llama-b9999)
rm -rf "$WORK/tree"
chmod -R a+rX "$WORK"  # nginx workers run as an unprivileged user
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/www/repos/ggml-org/llama.cpp/releases" <<JSON
[{"tag_name":"b9999","assets":[{"name":"$ASSET","browser_download_url":"http://127.0.0.1:$PORT/dl/$ASSET"}]}]
JSON
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx; proxy_temp_path $WORK/nginx; fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx; scgi_temp_path $WORK/nginx;
  server { listen 127.0.0.1:$PORT; root $WORK/www; default_type application/json; }
}
CONF
"$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" & NGINX_PID=$!
until curl -s -o /dev/null "http://127.0.0.1:$PORT/"; do sleep 0.1; done

# The workstation's access key, fixed here so requests can carry it.
export TOVEL_ACCESS_KEY=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
AUTH="Authorization: Bearer $TOVEL_ACCESS_KEY"
LOCALAPPDATA="$WORK/app" TOVEL_GITHUB_API="http://127.0.0.1:$PORT" "$BUILD/tovel" -headless -port 0 2> "$WORK/tovel.log" &
TOVEL_PID=$!
until grep -q "listening at" "$WORK/tovel.log"; do sleep 0.1; done
API=$(grep -o 'http://127.0.0.1:[0-9]*' "$WORK/tovel.log" | head -1)

now() { date +%s.%N; }
sync
t_start= t_end=
while IFS= read -r line; do
  case "$line" in
    *'"extracting '*) t_start=$(now) ;;
    'event: done'*) t_end=$(now) ;;
    'event: error'*) echo "install failed"; failed=1 ;;
  esac
done < <(curl -sN -X POST -H "$AUTH" -d '{"id":"llama.cpp","backend":"cpu"}' "$API/api/engines/install")
[ -n "$t_start" ] && [ -n "$t_end" ] || { echo "install did not finish"; exit 1; }
t_ours=$(echo "$t_end - $t_start" | bc -l)

sync
t0=$(now)
bsdtar -xf "$WORK/www/dl/$ASSET" -C "$WORK/bsdtar"
t_bsdtar=$(echo "$(now) - $t0" | bc -l)
diff -rq "$WORK/bsdtar" "$WORK/app/TOVEL-AI/engines/llama" >/dev/null || { echo "trees differ"; exit 1; }

printf 'archive: %s MB, %s entries\n' "$(( $(stat -c %s "$WORK/www/dl/$ASSET") / 1048576 ))" 3030
printf 'installer unpack: %.2f s\n' "$t_ours"
printf 'bsdtar -xf:       %.2f s\n' "$t_bsdtar"
printf 'time ours/bsdtar: %.2f (goal <= 1.2)\n' "$(echo "$t_ours / $t_bsdtar" | bc -l)"
