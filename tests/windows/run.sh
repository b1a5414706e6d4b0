#!/usr/bin/env bash
# The Windows build under Wine: one fresh Wine prefix on a private X server,
# then every check file of tests/windows/checks/ in name order, each in its
# own subshell with the helpers below (start_tovel, stop_tovel, fail).
#
# Usage: tests/windows/run.sh [path/to/tovel.exe]   (default build-win/tovel.exe)
# platform_check.exe beside it runs first when present.
# Needs: wine, Xvfb, curl (scripts/install-deps.sh --windows). The machine's
# other services are not touched: run it in a private network namespace
# (unshare -n) when other workstations may hold the default ports.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$(realpath "${1:-$root/build-win/tovel.exe}")
[ -f "$exe" ] || { echo "no $exe: run make windows first" >&2; exit 1; }
wine=$(command -v wine || echo /usr/lib/wine/wine64)

work=$(mktemp -d)
xvfb_pid=""
tovel_pid=""
cleanup() {
  [ -n "$tovel_pid" ] && kill "$tovel_pid" 2>/dev/null || true
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/log" ] && sed 's/^/  log: /' "$work/log" >&2; exit 1; }

# A private X server on the first free display number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 200); do
  display=$(tr -d '[:space:]' <"$work/display")
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=:$display

# A fresh prefix each run (690 MB, quick to make, not worth caching); no
# Mono or Gecko prompts, no Wine chatter.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot"

# Child processes and pipes first: everything else stands on them.
check=$(dirname "$exe")/platform_check.exe
if [ -f "$check" ]; then
  "$wine" "$check" | tr -d '\r' || fail "platform_check.exe"
fi

# Wine's powershell.exe is a stub that prints nothing: our stand-in comes
# first on the PATH (WINEPATH goes in front of it).
fakes=$(dirname "$exe")/fakes
[ -f "$fakes/powershell.exe" ] || fail "no $fakes/powershell.exe: run make windows first"
export WINEPATH
WINEPATH=$("$wine" winepath -w "$fakes" 2>/dev/null | tr -d '\r')

# Helpers for the check files.
# start_tovel [ENV=value ...] [-- tovel flags]: starts tovel.exe headless with
# the test key and the given environment; sets tovel_pid and base.
key=wine-smoke-test-key-0123456789
start_tovel() {
  local envs=() flags=(-headless)
  while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then shift; flags=("$@"); break; fi
    envs+=("$1"); shift
  done
  : >"$work/log"
  env TOVEL_ACCESS_KEY=$key "${envs[@]}" "$wine" "$exe" "${flags[@]}" 2>"$work/log" &
  tovel_pid=$!
  url=""
  for _ in $(seq 1 600); do
    url=$(sed -n 's/.*listening at \(http:[^ ]*\).*/\1/p' "$work/log" | tr -d '\r')
    [ -n "$url" ] && break
    kill -0 "$tovel_pid" 2>/dev/null || fail "tovel.exe ended before listening"
    sleep 0.1
  done
  [ -n "$url" ] || fail "no listening line within 60 s"
  base=${url%%\?*}
  base=${base%/}
}
# stop_tovel: asks tovel.exe to close as taskkill does and expects exit 0,
# with every thread ended in time (none left to the end of the process).
stop_tovel() {
  "$wine" taskkill /im tovel.exe >/dev/null 2>&1 || true
  wait_exit 0
  if grep -a 'did not end within' "$work/log"; then fail "a thread outlived the shutdown"; fi
}
# wait_exit STATUS: waits up to 30 s for tovel.exe to end with STATUS.
wait_exit() {
  for _ in $(seq 1 300); do
    kill -0 "$tovel_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$tovel_pid" 2>/dev/null && fail "tovel.exe still runs after 30 s"
  local rc=0
  wait "$tovel_pid" || rc=$?
  tovel_pid=""
  [ "$rc" = "$1" ] || fail "tovel.exe exited with status $rc, not $1"
}
api() { curl -sf --max-time 60 -H "Authorization: Bearer $key" "$@"; }

for check in "$root"/tests/windows/checks/*.sh; do
  echo "== $(basename "$check")"
  ( source "$check" ) || exit 1
done
echo "PASS: Windows checks"
