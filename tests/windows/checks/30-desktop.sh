# Desktop control on Windows, seen from the receiving end: a test window
# (tests/windows/fakes/test_window.cpp) records what reaches it, and the
# check drives it through the /api/computer/ routes: the window list, focus,
# the screen's pixels, clicks, Unicode typing and key chords.
fakes=$(dirname "$exe")/fakes
[ -f "$fakes/test_window.exe" ] || fail "no $fakes/test_window.exe: run make windows first"
record=$work/desktop.log
: >"$record"
"$wine" "$fakes/test_window.exe" "$("$wine" winepath -w "$record" 2>/dev/null | tr -d '\r')" &
window_pid=$!

# mark: the record's current length; since: the lines recorded after a mark.
mark() { wc -l <"$record"; }
since() { tail -n +$(($1 + 1)) "$record"; }
# wait_for MARK COMMAND...: polls until COMMAND (given the lines recorded
# since MARK on its input) succeeds, for up to 30 s.
wait_for() {
  local from=$1; shift
  for _ in $(seq 1 300); do
    since "$from" | "$@" && return 0
    kill -0 "$window_pid" 2>/dev/null || fail "test_window.exe ended"
    sleep 0.1
  done
  since "$from" | sed 's/^/  recorded: /' >&2
  return 1
}
post() { api -H 'Content-Type: application/json' --data "$2" "$base/api/computer/$1"; }

wait_for 0 grep -q '^ready ' || fail "the test window did not open"
read -r _ ox oy cw ch < <(grep '^ready ' "$record")
[ "$cw $ch" = "400 300" ] || fail "test window client area ${cw}x$ch"
echo "test window at ($ox,$oy)"

start_tovel

# The list: the window's own title (non-ASCII from UTF-16), a title's blanks
# kept, no hidden window and no blank title.
windows=$(api "$base/api/computer/windows") || fail "GET /api/computer/windows"
hwnd=$(python3 -c '
import json, sys
listed = json.loads(sys.argv[1])["windows"]
titles = [w["title"] for w in listed]
main = [w["hwnd"] for w in listed if w["title"] == "Tovel desktop check \u2713"]
problems = []
if len(main) != 1: problems.append("the test window is listed %d times" % len(main))
if "  Tovel padded window  " not in titles: problems.append("the padded title lost its blanks")
if "Tovel hidden window" in titles: problems.append("a hidden window is listed")
if any(not t.strip() for t in titles): problems.append("a blank title is listed")
if problems: sys.exit("; ".join(problems))
print(main[0])' "$windows") || fail "window list: $windows"

# Focus: the padded window holds the foreground until the main one is asked
# for; a handle of 0 is still answered ok.
from=$(mark)
[ "$(post focus "{\"hwnd\":$hwnd}")" = '{"ok":true}' ] || fail "POST /api/computer/focus"
wait_for "$from" grep -qx focus || fail "focusing hwnd $hwnd did not reach the window"
[ "$(post focus '{"hwnd":0}')" = '{"ok":true}' ] || fail "focus on hwnd 0"
echo "focused hwnd $hwnd"

# The screen: the four quadrants' colours at their centres and on both sides
# of their borders, in screen pixels.
points=() expected=()
pixel() { points+=("$(($ox + $1)),$(($oy + $2))"); expected+=("$3"); }
pixel 100 75 255,0,0
pixel 300 75 0,255,0
pixel 100 225 0,0,255
pixel 300 225 18,52,86
pixel 0 0 255,0,0
pixel 199 149 255,0,0
pixel 200 0 0,255,0
pixel 0 150 0,0,255
pixel 399 299 18,52,86
want=$(printf '1920x1080 colour-type 2\n'; printf '%s\n' "${expected[@]}")
for _ in $(seq 1 30); do
  api -o "$work/desktop.png" "$base/api/computer/screenshot" || fail "GET /api/computer/screenshot"
  got=$(python3 "$root/tests/windows/png_pixels.py" "$work/desktop.png" "${points[@]}") || fail "screenshot: $got"
  [ "$got" = "$want" ] && break
  sleep 0.5
done
[ "$got" = "$want" ] || fail "screenshot pixels at ${points[*]}: $(echo $got), not $(echo $want)"
echo "screenshot: the window's colours at ${#points[@]} points"

# Clicks land at the client position of the screen point; "RIGHT" is the
# right button, any other name the left one, and a double click is two.
click_case() {  # X Y BUTTON DOUBLE EXPECTED-LINES...
  local x=$1 y=$2 button=$3 double=$4; shift 4
  local want from=$(mark)
  want=$(printf '%s\n' "$@")
  [ "$(post click "{\"x\":$((ox + x)),\"y\":$((oy + y)),\"button\":\"$button\",\"double\":$double}")" = '{"ok":true}' ] ||
    fail "POST /api/computer/click"
  wait_for "$from" sh -c "[ \"\$(grep '^click ')\" = '$want' ]" || fail "click $button at ($x,$y) double $double"
}
click_case 50 30 left false "click left 50 30"
click_case 250 40 RIGHT false "click right 250 40"
click_case 60 200 middle true "click left 60 200" "click left 60 200"
echo "clicks: left, right, double"

# Typing: Latin-1, a symbol of the BMP and one above it (a surrogate pair)
# arrive as exactly those characters.
text="héllo ✓😀"
want=$(python3 -c 'import sys; print("\n".join("char U+%04X" % ord(c) for c in sys.argv[1]))' "$text")
from=$(mark)
[ "$(post type "{\"text\":\"$text\"}")" = '{"ok":true}' ] || fail "POST /api/computer/type"
wait_for "$from" sh -c "[ \"\$(grep '^char ')\" = '$want' ]" || fail "typing $text"
echo "typed: $text"

# Chords press in order and release in reverse; unknown names are dropped.
# (Typed characters come as VK_PACKET, 231, whose last key-ups may still be
# arriving: they are left out.)
hotkey_case() {  # KEYS-JSON EXPECTED-LINES...
  local keys=$1; shift
  local want from=$(mark)
  want=$(printf '%s\n' "$@")
  [ "$(post hotkey "{\"keys\":$keys}")" = '{"ok":true}' ] || fail "POST /api/computer/hotkey $keys"
  wait_for "$from" sh -c "[ \"\$(grep -E '^key(down|up) ' | grep -v ' 231\$')\" = '$want' ]" || fail "hotkey $keys"
}
hotkey_case '["ctrl","a"]' "keydown 17" "keydown 65" "keyup 65" "keyup 17"
hotkey_case '["Shift","foo"," Esc "]' "keydown 16" "keydown 27" "keyup 27" "keyup 16"
echo "hotkeys: ctrl+a, shift+esc"

stop_tovel
"$wine" taskkill /im test_window.exe >/dev/null 2>&1 || true
for _ in $(seq 1 300); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$window_pid" 2>/dev/null && fail "test_window.exe still runs after 30 s"
wait "$window_pid" || true
