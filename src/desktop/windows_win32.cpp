// The visible, titled top-level windows, and bringing one to the front.
#include "desktop/desktop.h"
#include "desktop/user32_win32.h"
#include "platform/text.h"
#include "platform/wide_win32.h"

namespace {

struct Listing {
  decltype(lazyIsWindowVisible()) isVisible;
  decltype(lazyGetWindowTextW()) getText;
  std::vector<DesktopWindow> windows;
};

BOOL CALLBACK addWindow(HWND hwnd, LPARAM context) {
  auto& listing = *reinterpret_cast<Listing*>(context);
  if (!listing.isVisible(hwnd)) return TRUE;
  wchar_t title[256];
  int n = listing.getText(hwnd, title, 256);
  if (n <= 0) return TRUE;
  std::wstring_view units(title, static_cast<size_t>(n));
  units = units.substr(0, units.find(L'\0'));
  std::string text = narrow(units);
  if (trimSpace(text).empty()) return TRUE;
  listing.windows.push_back({static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd)), std::move(text)});
  return TRUE;
}

}  // namespace

std::vector<DesktopWindow> listDesktopWindows() {
  auto enumWindows = lazyEnumWindows();
  Listing listing{lazyIsWindowVisible(), lazyGetWindowTextW(), {}};
  if (!enumWindows || !listing.isVisible || !listing.getText) return {};
  // The system enumerates front-most first.
  enumWindows(addWindow, reinterpret_cast<LPARAM>(&listing));
  return std::move(listing.windows);
}

void focusWindow(uint64_t hwnd) {
  if (auto setForeground = lazySetForegroundWindow())
    setForeground(reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd)));
}
