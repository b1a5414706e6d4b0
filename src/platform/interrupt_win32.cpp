#include <windows.h>

#include "platform/interrupt.h"

// A GUI-subsystem program has no console of its own, so Ctrl+C alone cannot
// end it: `taskkill` (without /F) sends WM_CLOSE to its top-level windows and
// a logoff or shutdown sends WM_ENDSESSION. A hidden window receives those;
// a console handler covers a console attached by the user.
namespace {

HWND g_window = nullptr;

LRESULT CALLBACK onMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      ::PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp) ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Runs on a thread of the system's own. Closing the console, logging off and
// shutting down end the process as soon as this returns, so those hold it
// while the main thread shuts down; ExitProcess ends this thread then.
BOOL WINAPI onConsoleEvent(DWORD event) {
  ::PostMessageW(g_window, WM_CLOSE, 0, 0);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void waitForInterrupt() {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = onMessage;
  cls.hInstance = self;
  cls.lpszClassName = L"TovelInterruptWindow";
  ::RegisterClassW(&cls);
  // Never shown, so desktop window lists leave it out.
  g_window = ::CreateWindowExW(0, cls.lpszClassName, L"TOVEL AI LOCAL", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               self, nullptr);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}
