#!/usr/bin/env bash
# Desktop window start-up and memory: the workstation's own window (GTK +
# WebKitGTK) against `chromium --app` showing the same page, on a private
# 1920x1080 Xvfb with openbox. For each, `runs` cold starts with a fresh
# profile: time from process start to the first paint of the page inside the
# window (first screenshot of the window with more than a few colours), and
# resident memory of the whole process tree 3 s later. The chromium case also
# counts a headless workstation serving the page, so both sides cover the
# same work. Prints medians and the ratios (window / chromium; goal <= 1.0).
# Usage: bench/window.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
build=$BUILD
runs=${2:-5}
work=$WORK
bench_start_xvfb wm

# No GPU under Xvfb; root in a container cannot set up WebKit's sandbox.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
sandbox=()
if [ "$(id -u)" = 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  sandbox=(--no-sandbox)
fi

tree_pids() {  # pid -> the pid and all its descendants
  local p=$1 c
  echo "$p"
  for c in $(pgrep -P "$p" 2>/dev/null); do tree_pids "$c"; done
}
tree_rss_kb() {
  local total=0 p kb
  for p in "$@"; do
    for q in $(tree_pids "$p"); do
      kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$q/status" 2>/dev/null || true)
      total=$((total + ${kb:-0}))
    done
  done
  echo "$total"
}
# Waits for the page's visible window (both show the page title or the
# window title, which start alike) and then for a painted page in it; prints
# the milliseconds since t0.
first_paint_ms() {
  local t0=$1 win="" colours
  for _ in $(seq 1200); do
    [ -z "$win" ] && win=$(xdotool search --onlyvisible --name '^TOVEL AI LOCAL' 2>/dev/null | head -1 || true)
    if [ -n "$win" ]; then
      colours=$(import -silent -window "$win" -crop 1440x900+0+0 -format '%k' info:- 2>/dev/null || echo 0)
      if [ "${colours:-0}" -gt 20 ]; then echo $(( ($(date +%s%N) - t0) / 1000000 )); return; fi
    fi
    sleep 0.05
  done
  echo "no paint within a minute" >&2
  return 1
}
median() { bench_median; }

# The workstation's access key, fixed here so requests can carry it.
export TOVEL_ACCESS_KEY=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_')
AUTH="Authorization: Bearer $TOVEL_ACCESS_KEY"
port=$((20000 + RANDOM % 20000))
: > "$work/win.ms"; : > "$work/win.kb"; : > "$work/cr.ms"; : > "$work/cr.kb"
for i in $(seq "$runs"); do
  # The workstation's own window (the process also serves the page).
  t0=$(date +%s%N)
  LOCALAPPDATA="$work/win$i" "$build/tovel" -port "$port" 2> "$work/win$i.log" &
  pid=$!
  bench_track "$pid"
  first_paint_ms "$t0" >> "$work/win.ms"
  sleep 3
  tree_rss_kb "$pid" >> "$work/win.kb"
  kill "$pid"; wait "$pid" || true

  # chromium --app on a headless workstation serving the same page.
  LOCALAPPDATA="$work/srv$i" "$build/tovel" -headless -port "$port" 2> "$work/srv$i.log" &
  srv=$!
  bench_track "$srv"
  for _ in $(seq 100); do grep -q "listening at" "$work/srv$i.log" && break; sleep 0.05; done
  t0=$(date +%s%N)
  chromium "${sandbox[@]}" --app="http://127.0.0.1:$port/?key=$TOVEL_ACCESS_KEY" --window-size=1440,900 \
    --user-data-dir="$work/cr$i" --no-first-run --disable-gpu > /dev/null 2>&1 &
  cr=$!
  bench_track "$cr"
  first_paint_ms "$t0" >> "$work/cr.ms"
  sleep 3
  tree_rss_kb "$cr" "$srv" >> "$work/cr.kb"
  kill "$cr" "$srv"; wait "$cr" "$srv" 2>/dev/null || true
done

wm=$(median < "$work/win.ms"); wk=$(median < "$work/win.kb")
cm=$(median < "$work/cr.ms"); ck=$(median < "$work/cr.kb")
bench_load
printf 'first paint   window %6d ms   chromium --app %6d ms\n' "$wm" "$cm"
printf 'tree RSS      window %6d MiB  chromium --app %6d MiB\n' $((wk / 1024)) $((ck / 1024))
rp=$(echo "$wm / $cm" | bc -l); rm=$(echo "$wk / $ck" | bc -l)
bench_result "window first paint window/chromium" "$(printf '%.2f' "$rp")" "<= 1.0" "$(bench_met "$rp" '<=' 1.0)"
bench_result "window tree memory window/chromium" "$(printf '%.2f' "$rm")" "<= 1.0" "$(bench_met "$rm" '<=' 1.0)"
