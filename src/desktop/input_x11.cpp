// Synthesised mouse and keyboard input through the XTest extension. Without
// a display, or without XTest, the events are dropped and the calls still
// succeed, as input the platform refuses is dropped elsewhere.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "desktop/desktop.h"
#include "desktop/keymap_x11.h"
#include "desktop/primary_area_x11.h"
#include "platform/text.h"
#include "desktop/x_display_x11.h"

namespace {
using std::chrono::milliseconds;

constexpr milliseconds kBeforeClick{25};
constexpr milliseconds kBetweenClicks{40};
constexpr milliseconds kPerTypedUnit{4};
constexpr milliseconds kChordHold{20};

bool hasXTest(Display* dpy) {
  int event, error, major, minor;
  return XTestQueryExtension(dpy, &event, &error, &major, &minor);
}

bool equalsIgnoringCase(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The keysym that types a code point; NoSymbol for control characters that
// have no key. Line breaks and tabs are their keys, as a user would type them.
KeySym keysymForChar(char32_t cp) {
  switch (cp) {
    case '\n': case '\r': return XK_Return;
    case '\t': return XK_Tab;
    case '\b': return XK_BackSpace;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
  }
  if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;
  if (cp <= 0xFF) return cp;  // Latin-1 keysyms are the code points themselves
  return 0x01000000 | cp;
}

KeySym keysymForVK(uint16_t vk) {
  switch (vk) {
    case 8: return XK_BackSpace;
    case 9: return XK_Tab;
    case 13: return XK_Return;
    case 16: return XK_Shift_L;
    case 17: return XK_Control_L;
    case 18: return XK_Alt_L;
    case 27: return XK_Escape;
    case 32: return XK_space;
    case 46: return XK_Delete;
    case 91: return XK_Super_L;
    default: break;
  }
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  return NoSymbol;
}
}  // namespace

std::expected<void, std::string> mouseClickAt(int x, int y, const std::string& button, bool doubleClick) {
  XDisplay dpy;
  if (!dpy.valid() || !hasXTest(dpy)) return {};
  const ScreenArea area = primaryArea(dpy);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy.get()), area.x + x, area.y + y, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(kBeforeClick);

  const unsigned b = equalsIgnoringCase(button, "right") ? Button3 : Button1;
  for (int i = 0; i < (doubleClick ? 2 : 1); ++i) {
    if (i > 0) std::this_thread::sleep_for(kBetweenClicks);
    XTestFakeButtonEvent(dpy, b, True, CurrentTime);
    XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    XFlush(dpy);
  }
  dpy.syncFailed();
  return {};
}

std::expected<void, std::string> keyboardTypeText(const std::string& text) {
  if (text.empty()) return {};
  XDisplay dpy;
  if (!dpy.valid() || !hasXTest(dpy)) return {};
  const std::vector<char32_t> chars = decodeUTF8(text);
  std::vector<KeySym> syms(chars.size(), NoSymbol);
  for (size_t i = 0; i < chars.size(); ++i) {
    // "\r\n" is one line break.
    const bool crlf = chars[i] == '\r' && i + 1 < chars.size() && chars[i + 1] == '\n';
    if (!crlf) syms[i] = keysymForChar(chars[i]);
  }

  KeymapScratch keys(dpy);
  const size_t room = keys.capacity();
  size_t i = 0;
  while (i < chars.size() && room > 0) {
    // The longest run of characters whose keys can all be lent at once.
    std::vector<KeySym> batch;
    size_t end = i;
    for (; end < chars.size(); ++end) {
      KeySym s = syms[end];
      if (s == NoSymbol || std::find(batch.begin(), batch.end(), s) != batch.end()) continue;
      if (batch.size() == room) break;
      batch.push_back(s);
    }
    keys.lendAll(batch);
    for (; i < end && dpy.valid(); ++i) {
      if (KeyCode code = syms[i] == NoSymbol ? 0 : keys.borrow(syms[i])) {
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XFlush(dpy);
        keys.used(code);
      }
      // The pace is per UTF-16 unit, so a character above U+FFFF takes two.
      std::this_thread::sleep_for(chars[i] > 0xFFFF ? 2 * kPerTypedUnit : kPerTypedUnit);
    }
    if (!dpy.valid()) break;
  }
  dpy.syncFailed();
  return {};
}

std::expected<void, std::string> keyboardPressHotkey(const std::vector<std::string>& names) {
  std::vector<uint16_t> codes;
  for (const auto& n : names)
    if (uint16_t vk = vkCodeForName(n)) codes.push_back(vk);
  if (codes.empty()) return std::unexpected(std::string("no valid keys specified"));

  XDisplay dpy;
  if (!dpy.valid() || !hasXTest(dpy)) return {};
  // Modifiers only act from the keycodes the modifier map names, so keys on
  // the map are pressed where they are; only missing ones borrow a keycode.
  KeymapScratch scratch(dpy);
  std::vector<KeyCode> pressed;
  for (uint16_t vk : codes) {
    KeySym sym = keysymForVK(vk);
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (!code) code = scratch.borrow(sym);
    pressed.push_back(code);
  }
  for (KeyCode c : pressed)
    if (c) XTestFakeKeyEvent(dpy, c, True, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(kChordHold);
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    if (*it) {
      XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
      scratch.used(*it);
    }
  }
  dpy.syncFailed();
  return {};
}
