#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, in one run: idle
# resident memory (the tovel.exe Wine process against build/tovel), start to
# the first answered request, and the screenshot route's latency, each as a
# ratio windows/linux. Informative only: Wine is not Windows, and the Wine
# figures carry Wine's own costs (its server, its loader), so no goal is set.
# Usage: bench/windows.sh [build-dir] [windows-build-dir]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bench_init "${1:-}"
win_build=$(realpath "${2:-$(dirname "$0")/../build-win}")
exe=$win_build/tovel.exe
[ -f "$exe" ] || { echo "build the Windows executable first (make windows): $exe is missing" >&2; exit 1; }
wine=$(command -v wine || echo /usr/lib/wine/wine64)
bench_start_xvfb

export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
"$wine" wineboot -i >/dev/null 2>&1
# The prefix's own services stay up between runs, as they would on Windows.
"$wine" cmd /c exit >/dev/null 2>&1 || true

runs=5
screens=20
ms_since() { echo "($(bench_now) - $1) * 1000" | bc -l; }

# first_answer PORT CMD...: starts CMD (headless) and sets STARTED_MS to the
# milliseconds until it first answered /api/system/info, and STARTED_PID.
first_answer() {
  local port=$1; shift
  local t0; t0=$(bench_now)
  "$@" >/dev/null 2>"$WORK/start.log" &
  STARTED_PID=$!
  bench_track "$STARTED_PID"
  until tcurl -sf -o /dev/null "http://127.0.0.1:$port/api/system/info" 2>/dev/null; do
    kill -0 "$STARTED_PID" 2>/dev/null || { cat "$WORK/start.log" >&2; exit 1; }
    sleep 0.01
  done
  STARTED_MS=$(ms_since "$t0")
}
stop_started() {
  kill "$STARTED_PID" 2>/dev/null || true
  wait "$STARTED_PID" 2>/dev/null || true
  "$wine" taskkill /f /im tovel.exe >/dev/null 2>&1 || true
}
# The resident memory of the process whose command line names NAME, in KiB.
rss_kib() { ps -o rss= -p "$(pgrep -n -f "$1")" | tr -d ' '; }

lin_start=(); win_start=()
for _ in $(seq $runs); do
  port=$(bench_free_port)
  first_answer "$port" env LOCALAPPDATA="$WORK/app" "$BUILD/tovel" -headless -port "$port"
  lin_start+=("$STARTED_MS")
  stop_started
  port=$(bench_free_port)
  first_answer "$port" "$wine" "$exe" -headless -port "$port"
  win_start+=("$STARTED_MS")
  stop_started
done
lin_ms=$(printf '%s\n' "${lin_start[@]}" | bench_median)
win_ms=$(printf '%s\n' "${win_start[@]}" | bench_median)

# Idle memory and screenshots: one of each, started and left alone.
lin_port=$(bench_free_port)
first_answer "$lin_port" env LOCALAPPDATA="$WORK/app" "$BUILD/tovel" -headless -port "$lin_port"
lin_pid=$STARTED_PID
win_port=$(bench_free_port)
first_answer "$win_port" "$wine" "$exe" -headless -port "$win_port"
sleep 2
lin_rss=$(ps -o rss= -p "$lin_pid" | tr -d ' ')
win_rss=$(rss_kib 'tovel.exe -headless')

shot_ms() {
  local port=$1
  for _ in $(seq $screens); do
    local t0; t0=$(bench_now)
    tcurl -sf -o /dev/null "http://127.0.0.1:$port/api/computer/screenshot"
    ms_since "$t0"
  done | bench_median
}
lin_shot=$(shot_ms "$lin_port")
win_shot=$(shot_ms "$win_port")

bench_load
printf 'start to first answer, median of %d: linux %.0f ms, windows under wine %.0f ms\n' $runs "$lin_ms" "$win_ms"
printf 'idle resident memory: linux %d KiB, windows under wine %d KiB (the exe process; wineserver and the prefix services not counted)\n' "$lin_rss" "$win_rss"
printf 'screenshot 1920x1080, median of %d: linux %.1f ms, windows under wine %.1f ms\n' $screens "$lin_shot" "$win_shot"
r_start=$(echo "$win_ms / $lin_ms" | bc -l)
r_rss=$(echo "$win_rss / $lin_rss" | bc -l)
r_shot=$(echo "$win_shot / $lin_shot" | bc -l)
bench_result "windows start to first answer wine/linux" "$(printf '%.2f' "$r_start")" "informative" yes
bench_result "windows idle RSS wine/linux" "$(printf '%.2f' "$r_rss")" "informative" yes
bench_result "windows screenshot wine/linux" "$(printf '%.2f' "$r_shot")" "informative" yes
