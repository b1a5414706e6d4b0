#!/usr/bin/env bash
# Smoke test of the Windows build under Wine: tovel.exe starts headless in a
# fresh Wine prefix on a private X server, prints its listening line, serves
# the page and the system probe to a caller with the access key, and ends
# cleanly when asked to close as `taskkill` asks (WM_CLOSE, no /F).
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
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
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

key=wine-smoke-test-key-0123456789
TOVEL_ACCESS_KEY=$key "$wine" "$exe" -headless 2>"$work/log" &
tovel_pid=$!

url=""
for _ in $(seq 1 600); do
  url=$(sed -n 's/.*TOVEL AI LOCAL headless daemon listening at \(http:[^ ]*\).*/\1/p' "$work/log" | tr -d '\r')
  [ -n "$url" ] && break
  kill -0 "$tovel_pid" 2>/dev/null || fail "tovel.exe ended before listening"
  sleep 0.1
done
[ -n "$url" ] || fail "no listening line within 60 s"
base=${url%%\?*}
base=${base%/}
echo "listening at $base"

page=$(curl -sf --max-time 20 -H "Authorization: Bearer $key" "$base/") || fail "GET / with the key"
[[ $page == *"<html"* || $page == *"<!doctype"* || $page == *"<!DOCTYPE"* ]] || fail "GET / did not answer the page"
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$base/")
[ "$status" = 401 ] || fail "GET / without the key answered $status, not 401"
# A backslash is a separator on Windows: /outputs/ must not climb out of
# its folder through one (C:\windows\win.ini exists in every prefix).
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 -H "Authorization: Bearer $key" \
  "$base/outputs/..%5C..%5C..%5C..%5C..%5C..%5Cwindows%5Cwin.ini")
[ "$status" = 404 ] || fail "/outputs/ with backslashes answered $status, not 404"

info=$(curl -sf --max-time 60 -H "Authorization: Bearer $key" "$base/api/system/info") || fail "GET /api/system/info"
# Memory and adapter from the stand-in's CIM answers (no nvidia-smi here).
[[ $info == *'"os":"windows","arch":"amd64"'* ]] || fail "system info: $info"
[[ $info == *'"ram_gb":32,"gpus":[{"name":"Wine Test Adapter","vram_mb":1024,"vendor":"Intel Corporation"}],"recommended_backend":"vulkan"'* ]] ||
  fail "system probe: $info"
[[ $info == *'"data_dir":"C:\\users\\'*'\\AppData\\Local\\TOVEL-AI"}' ]] || fail "data folder: $info"
echo "system info: $info"

# The terminal runs PowerShell with the command as one argument.
term=$(curl -sf --max-time 60 -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
  --data '{"command":"echo \"two words\" & more","cwd":""}' "$base/api/terminal/exec") || fail "POST /api/terminal/exec"
# (the event data is JSON, where & is written \u0026)
[[ $term == *'ran: echo \"two words\" \u0026 more'* && $term == *'event: exit'* ]] || fail "terminal: $term"

# A client that goes away takes its command with it: the hang-up watch
# cancels the request and the command's job is closed. Wine runs each
# Windows process as a Unix one, found here by this run's own token.
token="Start-Sleep 120 # tovel-wine-$$"
sleeper_runs() { pgrep -f "$token" >/dev/null; }
# (the body goes through a file, so curl's own command line lacks the token)
printf '{"command":"%s","cwd":""}' "$token" >"$work/sleep.json"
curl -s -N --max-time 120 -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
  --data @"$work/sleep.json" "$base/api/terminal/exec" >/dev/null &
client=$!
for _ in $(seq 1 150); do sleeper_runs && break; sleep 0.2; done
sleeper_runs || fail "the long command did not start"
kill "$client"
wait "$client" 2>/dev/null || true
for _ in $(seq 1 150); do sleeper_runs || break; sleep 0.2; done
sleeper_runs && fail "the command of a client that hung up still runs"
echo "a client's hang-up ended its command"

# GDI capture of the private X screen, through user32 and gdi32 loaded by
# name: a PNG of the screen's size.
curl -sf --max-time 60 -H "Authorization: Bearer $key" -o "$work/screen.png" "$base/api/computer/screenshot" ||
  fail "GET /api/computer/screenshot"
size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(33); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$work/screen.png")
[ "$size" = 1280x800 ] || fail "screenshot: $size"
windows=$(curl -sf --max-time 20 -H "Authorization: Bearer $key" "$base/api/computer/windows") || fail "GET /api/computer/windows"
[[ $windows == '{"windows":'* ]] || fail "window list: $windows"
echo "screenshot $size; windows: $windows"

# Asked to close the way taskkill asks: the service shuts down and the
# process exits with status 0.
"$wine" taskkill /im tovel.exe >/dev/null 2>&1 || true
for _ in $(seq 1 300); do
  kill -0 "$tovel_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$tovel_pid" 2>/dev/null && fail "tovel.exe still runs 30 s after taskkill"
rc=0
wait "$tovel_pid" || rc=$?
tovel_pid=""
[ "$rc" = 0 ] || fail "tovel.exe exited with status $rc"
echo "PASS: Windows smoke test"
