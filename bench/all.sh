#!/usr/bin/env bash
# Runs every bench once and prints one table: bench, figure, goal, met or
# not, and the 1-minute load average when the bench began and ended (a bench
# that began above 0.9 is marked UNDER LOAD; see settle below). Each bench
# still prints its own details as it runs. Exits 0 whatever the figures; a
# bench that fails shows as such in the table.
#
# Usage: bench/all.sh [build-dir]
# A bench whose script is not there yet is left out; the real-engine chat
# bench runs only when tests/engines has already built llama-server.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
results=$(mktemp /tmp/tovel-bench-results.XXXXXX)
trap 'rm -f "$results"' EXIT
export BENCH_RESULTS=$results

# Each bench starts on a settled machine: the one before it leaves the
# 1-minute load average high for a minute or more, and a bench started then
# would share the cores with that one's stragglers and be marked as loaded.
# Waits until the load is below BENCH_QUIET (0.5) or BENCH_SETTLE_MAX seconds
# (150) have passed.
settle() {
  local waited=0
  while awk -v q="${BENCH_QUIET:-0.5}" '{ exit !($1 > q) }' /proc/loadavg \
      && [ "$waited" -lt "${BENCH_SETTLE_MAX:-150}" ]; do
    sleep 5
    waited=$((waited + 5))
  done
  BENCH_START_LOAD=$(cut -d' ' -f1 /proc/loadavg)
  export BENCH_START_LOAD
}

run() {  # name, command…
  local name=$1 before after rc
  shift
  settle
  echo
  echo "=== $name ($(cut -d' ' -f1-3 /proc/loadavg))"
  before=$(wc -l < "$results")
  "$@"
  rc=$?
  after=$(wc -l < "$results")
  if [ "$rc" -ne 0 ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "failed (exit $rc)" "-" "no" "$(cut -d' ' -f1 /proc/loadavg)" >> "$results"
  elif [ "$after" -eq "$before" ]; then
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "see its output above" "-" "-" "$(cut -d' ' -f1 /proc/loadavg)" >> "$results"
  fi
}

optional() {  # script, name: runs the script only when it exists
  local script=$here/$1 name=$2
  if [ -f "$script" ]; then run "$name" bash "$script" "$build"; fi
}

run "http" bash "$here/http.sh" "$build"
run "download" bash "$here/download.sh" "$build"
run "tool-relay" bash "$here/tool-relay.sh" "$build"
run "relay" bash "$here/relay.sh" "$build"
run "unpack" bash "$here/unpack.sh" "$build"
run "screenshot" bash "$here/screenshot.sh" "$build"
run "window" bash "$here/window.sh" "$build"
run "page" bash "$here/page.sh" "$build"
run "chat-render" node "$here/chat-render.mjs" "$build"
optional openai.sh "openai"
# The fuzz targets take a number of seconds each, not the build folder.
run "fuzz" bash "$here/fuzz.sh" "${FUZZ_SECONDS:-10}"
if [ -f "$here/../build-win/tovel.exe" ]; then
  run "windows" bash "$here/windows.sh" "$build"
else
  printf '%s\t%s\t%s\t%s\t%s\n' "windows" "skipped (no build-win/tovel.exe; make windows builds it)" "-" "-" "-" >> "$results"
fi
if compgen -G "${TOVEL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovel}/engine/llama-server-*" > /dev/null; then
  run "real-chat" bash "$here/real-chat.sh" "$build"
else
  printf '%s\t%s\t%s\t%s\t%s\n' "real-chat" "skipped (no llama-server built; tests/engines builds it)" "-" "-" "-" >> "$results"
fi

echo
echo "=== summary"
{
  printf 'bench\tfigure\tgoal\tmet\tload\n'
  awk -F'\t' 'BEGIN { OFS = "\t" } { $4 = ($4 == "yes") ? "met" : ($4 == "no") ? "NOT MET" : $4; print }' "$results"
} | awk -F'\t' '{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } n = NR }
  END { for (r = 1; r <= n; r++) { line = ""; for (i = 1; i <= 5; i++) line = line sprintf("%-" w[i] + 2 "s", cell[r, i]); sub(/ +$/, "", line); print line } }'
exit 0
