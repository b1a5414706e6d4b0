# The window on Windows: the WebView2 host driven against our stand-in
# runtime (registered as the installed runtime), then the fallbacks when the
# runtime fails: the log line, then Edge in app mode, then Chrome.
fakes=$(dirname "$exe")/fakes/webview2
for f in EmbeddedBrowserWebView.dll dwmapi.dll browser.exe; do
  [ -f "$fakes/$f" ] || fail "no $fakes/$f: run make windows first"
done

# The stand-in runtime where the runtime's updater would record it.
runtime=$WINEPREFIX/drive_c/wv2rt/120.0.1.2
mkdir -p "$runtime/EBWebView/x64"
cp "$fakes/EmbeddedBrowserWebView.dll" "$runtime/EBWebView/x64/"
"$wine" reg add 'HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v EBWebView /d 'C:\wv2rt\120.0.1.2' /f >/dev/null 2>&1 || fail "registry entry"

# A copy of the executable with the recording dwmapi.dll beside it, loaded in
# place of Wine's own for this process only.
app=$work/window-app
mkdir -p "$app"
cp "$exe" "$fakes/dwmapi.dll" "$app/"
exe=$app/tovel.exe
record=$work/window.log
window_run() {  # MODE: runs tovel.exe with a window, expecting exit 0
  rm -f "$record"
  start_window_env=(TOVEL_FAKE_WEBVIEW2_LOG="$("$wine" winepath -w "$record" 2>/dev/null | tr -d '\r')"
    TOVEL_FAKE_WEBVIEW2_MODE="$1" WINEDLLOVERRIDES="$WINEDLLOVERRIDES;dwmapi=n,b")
  : >"$work/log"
  env TOVEL_ACCESS_KEY=$key "${start_window_env[@]}" "$wine" "$exe" 2>"$work/log" &
  tovel_pid=$!
  wait_exit 0
  [ -f "$record" ] || fail "the stand-ins recorded nothing"
  tr -d '\r' <"$record" >"$record.txt"
}
expect() { grep -qxF -- "$1" "$record.txt" || { sed 's/^/  recorded: /' "$record.txt" >&2; fail "missing: $1"; }; }

# The whole host path; the stand-in closes the window once the page is asked
# for, and closing the window ends the process with status 0.
window_run close-after-navigate
data='C:\\users\\[^\\]+\\AppData\\Local\\TOVEL-AI'
grep -qE "^create runtime-type 0 user-data $data\\\\webview2 target-version 120\.0\.1\.2$" "$record.txt" ||
  fail "runtime asked without the data folder's webview2 and the found version"
expect 'controller parent-title TOVEL AI LOCAL · TOVEL//OS'
expect 'dwm 20 0x00000001'
expect 'dwm 35 0x000c0b0b'
expect 'setting AreDefaultContextMenusEnabled 0'
expect 'setting AreDevToolsEnabled 0'
expect 'bounds 1440x900'
expect 'visible 1'
grep -qE '^navigate http://127\.0\.0\.1:[0-9]+/\?key=wine-smoke-test-key-0123456789$' "$record.txt" || fail "navigation address"
expect 'close'
grep -q 'WebView2 runtime unavailable' "$work/log" && fail "the fallback line was logged though the runtime worked"
echo "WebView2 host: $(grep -c . "$record.txt") calls recorded, exit 0 after close"

# A runtime that fails, at its entry point or when making the controller:
# the fallback line, then Edge under ProgramFiles(x86) in app mode, whose
# exit with status 0 ends the process.
edge=$WINEPREFIX/drive_c/Program\ Files\ \(x86\)/Microsoft/Edge/Application
mkdir -p "$edge"
cp "$fakes/browser.exe" "$edge/msedge.exe"
for mode in fail-create fail-controller; do
  window_run "$mode"
  grep -q 'WebView2 runtime unavailable, launching Microsoft Edge app mode fallback…' "$work/log" ||
    fail "$mode: no fallback line"
  grep -qE "^browser --app=http://127\.0\.0\.1:[0-9]+/\?key=$key --window-size=1440,900 --user-data-dir=$data\\\\edge-profile$" "$record.txt" ||
    { sed 's/^/  recorded: /' "$record.txt" >&2; fail "$mode: Edge arguments"; }
  echo "$mode: fallback to Edge in app mode"
done
# No runtime registered at all: the same fallback.
"$wine" reg delete 'HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' /f \
  >/dev/null 2>&1 || fail "removing the registry entry"
window_run ok
grep -q 'WebView2 runtime unavailable' "$work/log" || fail "no runtime: no fallback line"
grep -q '^browser --app=' "$record.txt" || fail "no runtime: Edge was not started"
grep -q '^create ' "$record.txt" && fail "no runtime: the runtime library was still called"
echo "no runtime: fallback to Edge in app mode"
rm -rf "$edge"
