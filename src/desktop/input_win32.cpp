// Synthesised mouse and keyboard input through user32, with the pauses that
// let the receiving program see each step.
#include <chrono>
#include <thread>

#include "desktop/desktop.h"
#include "desktop/user32_win32.h"
#include "platform/text.h"

namespace {

constexpr std::chrono::milliseconds kBeforeClick{25};
constexpr std::chrono::milliseconds kBetweenClicks{40};
constexpr std::chrono::milliseconds kPerTypedUnit{4};
constexpr std::chrono::milliseconds kChordHold{20};

static_assert(sizeof(INPUT) == 40, "SendInput is given 40-byte records");

void sendKeys(auto sendInput, std::initializer_list<std::pair<uint16_t, uint16_t>> vkScan, DWORD flags) {
  INPUT records[2]{};
  UINT n = 0;
  for (auto [vk, scan] : vkScan) {
    records[n].type = INPUT_KEYBOARD;
    records[n].ki.wVk = vk;
    records[n].ki.wScan = scan;
    records[n].ki.dwFlags = flags;
    ++n;
  }
  sendInput(n, records, sizeof(INPUT));
}

}  // namespace

std::expected<void, std::string> mouseClickAt(int x, int y, const std::string& button, bool doubleClick) {
  auto setCursor = lazySetCursorPos();
  auto mouseEvent = lazymouse_event();
  if (setCursor) setCursor(x, y);
  std::this_thread::sleep_for(kBeforeClick);
  const bool right = iequals(button, "right");
  const DWORD down = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  const DWORD up = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  for (int i = 0; i < (doubleClick ? 2 : 1); ++i) {
    if (i > 0) std::this_thread::sleep_for(kBetweenClicks);
    if (mouseEvent) {
      mouseEvent(down, 0, 0, 0, 0);
      mouseEvent(up, 0, 0, 0, 0);
    }
  }
  return {};
}

std::expected<void, std::string> keyboardTypeText(const std::string& text) {
  auto sendInput = lazySendInput();
  for (char32_t cp : decodeUTF8(text)) {
    // Each UTF-16 unit, both halves of a surrogate pair too, is one down/up pair.
    uint16_t units[2];
    int count = 1;
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      units[0] = static_cast<uint16_t>(0xD800 + (cp >> 10));
      units[1] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<uint16_t>(cp);
    }
    for (int i = 0; i < count; ++i) {
      if (sendInput) {
        INPUT records[2]{};
        for (INPUT& r : records) {
          r.type = INPUT_KEYBOARD;
          r.ki.wScan = units[i];
          r.ki.dwFlags = KEYEVENTF_UNICODE;
        }
        records[1].ki.dwFlags |= KEYEVENTF_KEYUP;
        sendInput(2, records, sizeof(INPUT));
      }
      std::this_thread::sleep_for(kPerTypedUnit);
    }
  }
  return {};
}

std::expected<void, std::string> keyboardPressHotkey(const std::vector<std::string>& names) {
  std::vector<uint16_t> codes;
  for (const std::string& name : names)
    if (uint16_t vk = vkCodeForName(name)) codes.push_back(vk);
  if (codes.empty()) return std::unexpected("no valid keys specified");
  auto sendInput = lazySendInput();
  if (!sendInput) return {};
  for (uint16_t vk : codes) sendKeys(sendInput, {{vk, 0}}, 0);
  std::this_thread::sleep_for(kChordHold);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) sendKeys(sendInput, {{*it, 0}}, KEYEVENTF_KEYUP);
  return {};
}
