# The service on Windows: start-up line, access key, the /outputs/ guard,
# the CIM probe through the PowerShell stand-in, the data folder, the
# terminal and its hang-up, GDI capture and the window list, and a clean
# exit when asked to close as taskkill asks (WM_CLOSE, no /F).
start_tovel
grep -q "TOVEL AI LOCAL headless daemon listening at $base/?key=$key" "$work/log" || fail "listening line"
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
[ "$size" = 1920x1080 ] || fail "screenshot: $size"
windows=$(curl -sf --max-time 20 -H "Authorization: Bearer $key" "$base/api/computer/windows") || fail "GET /api/computer/windows"
[[ $windows == '{"windows":'* ]] || fail "window list: $windows"
echo "screenshot $size; windows: $windows"

# Asked to close the way taskkill asks: the service shuts down and the
# process exits with status 0.
stop_tovel
