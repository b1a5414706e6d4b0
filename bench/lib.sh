# Shared start-up of the bench scripts; source it, then call bench_init.
#
#   source "$(dirname "$0")/lib.sh"
#   bench_init "${1:-}"            BUILD, WORK (removed on exit), the access key
#   bench_start_tovel [VAR=value…] TOVEL_PID, TOVEL_URL (headless, free port)
#   bench_start_nginx ROOT [TYPE]  NGINX_PID, NGINX_PORT, NGINX_URL (TYPE: default content type)
#   bench_start_xvfb [wm]          DISPLAY (private 1920x1080 Xvfb; "wm": openbox too)
#   bench_track PID                killed (then waited for) on exit, last first
#   tcurl …                        curl with the workstation's Authorization header
#   bench_load                     prints the load-average line
#   bench_result NAME FIGURE GOAL yes|no
#                                  prints "NAME: FIGURE (goal GOAL) …" with the load,
#                                  and adds a row to bench/all.sh's table when
#                                  BENCH_RESULTS names a file
#   bench_settle_disk              write back dirty pages (and drop the page
#                                  cache where permitted) before a timed write
#   bench_model_server             MODEL_PID, MODEL_URL, MODEL_AUTH of the model
#                                  server the workstation started
#   bench_stream_compare LABEL URL BODY DIRECT_BODY SCRIPT [ROUNDS]
#                                  the fake model server's stream straight and
#                                  through the workstation's URL; prints the
#                                  figures and sets STREAM_RATIO, STREAM_P99
#   bench_now, bench_median, bench_free_port
#
# Every request to the workstation carries `Authorization: Bearer
# $TOVEL_ACCESS_KEY`; pages opened in a browser go to "$TOVEL_URL/?key=$KEY".
# The key is drawn fresh for each run: a workstation that runs commands must
# not be reachable with a key that every local user can read in this file.

BENCH_PIDS=()
WORK=
BENCH_LOADED=0.9  # a 1-minute load above this marks a figure as taken under load

bench_init() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  BUILD=$(realpath "${1:-$here/../build}")
  [ -x "$BUILD/tovel" ] || { echo "build the workstation first: $BUILD/tovel is missing" >&2; exit 1; }
  WORK=$(mktemp -d /tmp/tovel-bench.XXXXXX)
  trap bench_cleanup EXIT
  export LC_NUMERIC=C  # a decimal point in $EPOCHREALTIME, for bc
  trap 'exit 130' INT TERM
  if [ -z "${TOVEL_ACCESS_KEY:-}" ]; then
    TOVEL_ACCESS_KEY=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')  # 32 URL-safe characters
  fi
  export TOVEL_ACCESS_KEY
  AUTH_HEADER="Authorization: Bearer $TOVEL_ACCESS_KEY"
}

bench_track() { BENCH_PIDS+=("$1"); }

bench_cleanup() {
  local i
  for ((i = ${#BENCH_PIDS[@]} - 1; i >= 0; i--)); do kill "${BENCH_PIDS[i]}" 2>/dev/null || true; done
  for ((i = ${#BENCH_PIDS[@]} - 1; i >= 0; i--)); do wait "${BENCH_PIDS[i]}" 2>/dev/null || true; done
  [ -n "$WORK" ] && rm -rf "$WORK"
}

tcurl() { curl -H "$AUTH_HEADER" "$@"; }

# Seconds since 1970 with microseconds, without starting a program.
bench_now() { echo "$EPOCHREALTIME"; }

bench_median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

bench_load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

# The load shown with a figure. A bench's own processes raise the 1-minute
# average as it runs, so when bench/all.sh has let the machine settle first
# (BENCH_START_LOAD), that start figure is what tells whether anything else
# was running; on its own a bench can only show the load at its end.
bench_load_note() {
  local now start
  now=$(cut -d' ' -f1 /proc/loadavg)
  start=${BENCH_START_LOAD:-$now}
  if [ -n "${BENCH_START_LOAD:-}" ]; then printf 'start %s end %s' "$start" "$now"; else printf '%s' "$now"; fi
  if awk -v l="$start" -v m="$BENCH_LOADED" 'BEGIN { exit !(l > m) }'; then printf ' UNDER LOAD'; fi
}

bench_result() {
  local name=$1 figure=$2 goal=$3 met=$4 load
  load=$(bench_load_note)
  # "-" marks a reference row, which has no goal of its own.
  printf '%s: %s (goal %s, %s) [load %s]\n' "$name" "$figure" "$goal" \
    "$(case $met in yes) echo met ;; -) echo reference ;; *) echo not met ;; esac)" "$load"
  if [ -n "${BENCH_RESULTS:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$figure" "$goal" "$met" "$load" >> "$BENCH_RESULTS"
  fi
}

# bench_met VALUE OP LIMIT: "yes" when VALUE OP LIMIT holds (OP is <= or >=).
bench_met() {
  awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? (v <= l) : (v >= l); print ok ? "yes" : "no" }'
}

# Starts the workstation headless on a free port with its own data folder
# ($WORK/app unless LOCALAPPDATA is among the arguments); arguments of the
# form VAR=value go into its environment.
bench_start_tovel() {
  local log="$WORK/tovel.log"
  env LOCALAPPDATA="$WORK/app" "$@" "$BUILD/tovel" -headless -port 0 2> "$log" &
  TOVEL_PID=$!
  bench_track "$TOVEL_PID"
  for _ in $(seq 300); do grep -q 'listening at' "$log" && break; sleep 0.05; done
  TOVEL_URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$log" | head -1)
  [ -n "$TOVEL_URL" ] || { echo "the workstation did not start:" >&2; cat "$log" >&2; exit 1; }
}

# Serves ROOT with nginx on a free loopback port.
bench_start_nginx() {
  local root=$1 type=${2:-application/octet-stream} nginx conf="$WORK/nginx"
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx" ] || { echo "nginx is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
  mkdir -p "$conf"
  chmod -R a+rX "$root"  # nginx workers run as an unprivileged user
  chmod a+x "$WORK"
  NGINX_PORT=$(bench_free_port)
  cat > "$conf/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  default_type $type;
  client_body_temp_path $conf; proxy_temp_path $conf; fastcgi_temp_path $conf;
  uwsgi_temp_path $conf; scgi_temp_path $conf;
  server { listen 127.0.0.1:$NGINX_PORT; root $root; }
}
CONF
  "$nginx" -c "$conf/nginx.conf" -p "$conf" &
  NGINX_PID=$!
  bench_track "$NGINX_PID"
  NGINX_URL="http://127.0.0.1:$NGINX_PORT"
  for _ in $(seq 200); do curl -s -o /dev/null "$NGINX_URL/" && return; sleep 0.05; done
  echo "nginx did not start:" >&2; cat "$conf/error.log" >&2; exit 1
}

bench_start_xvfb() {
  exec 3> "$WORK/displayfd"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > /dev/null 2>&1 &
  bench_track $!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$WORK/displayfd" ] && break; sleep 0.1; done
  [ -s "$WORK/displayfd" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$WORK/displayfd")"
  if [ "${1:-}" = wm ]; then
    openbox --sm-disable > /dev/null 2>&1 &
    bench_track $!
    sleep 1
  fi
}

# A writer timed after another writer would otherwise pay for the first one's
# write-back. Dropping the page cache needs privileges a container may lack;
# then the dirty pages are written back and the disk gets a moment.
bench_settle_disk() {
  sync
  if ! { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then sleep 2; fi
}

# The model server the workstation launched: its process, its chat address
# (the port read from its command line) and its per-launch key, which it
# takes from its environment and a direct baseline needs.
bench_model_server() {
  MODEL_PID=$(pgrep -n -x llama-server -P "$TOVEL_PID" || true)
  [ -n "$MODEL_PID" ] || { echo "the workstation started no model server" >&2; exit 1; }
  local port
  port=$(tr '\0' '\n' < "/proc/$MODEL_PID/cmdline" | sed -n '/^--port$/{n;p;q}')
  MODEL_URL="http://127.0.0.1:$port"
  MODEL_AUTH="Authorization: Bearer $(tr '\0' '\n' < "/proc/$MODEL_PID/environ" | sed -n 's/^LLAMA_API_KEY=//p')"
}

# Throughput ratio and added latency of a streaming route against the model
# server it relays (bench_model_server first); the fake must read SCRIPT.
bench_stream_compare() {
  local label=$1 url=$2 body=$3 direct_body=$4 script=$5 rounds=${6:-3} through_auth=${7:-$AUTH_HEADER} here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  : > "$WORK/stream-figures"
  python3 "$here/stream_compare.py" --label "$label" --script "$script" --figures "$WORK/stream-figures" \
    --rounds "$rounds" --direct "$MODEL_URL/v1/chat/completions" --direct-auth "$MODEL_AUTH" \
    --direct-body "$direct_body" --through "$url" --through-auth "$through_auth" --through-body "$body"
  STREAM_RATIO=$(awk '/^throughput/ {print $2}' "$WORK/stream-figures")
  STREAM_P99=$(awk '/^p99/ {print $2}' "$WORK/stream-figures")
}
