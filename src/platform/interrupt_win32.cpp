#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

// A GUI-subsystem program has no console of its own, so Ctrl+C alone cannot
// end it: `taskkill` (without /F) sends WM_CLOSE to its top-level windows and
// a logoff or shutdown sends WM_ENDSESSION. A hidden window receives those;
// a console handler covers a console attached by the user. Windows has no
// SIGPIPE: a write to a closed pipe or socket is already an error.
namespace {

// Set by a request that arrives before the waiter's window exists.
std::atomic<bool> g_requested{false};
std::atomic<HWND> g_window{nullptr};
HANDLE g_requestedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

void requestStop() {
  g_requested = true;
  ::SetEvent(g_requestedEvent);
  if (HWND w = g_window.load()) ::PostMessageW(w, WM_CLOSE, 0, 0);
}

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

// Runs on a thread of the system's own. Without Held delivery a request
// ends the process as usual (the default handler runs after us). Closing
// the console, logging off and shutting down end the process as soon as this
// returns, so those hold it while the main thread shuts down; the process's
// exit ends this thread then.
std::atomic<bool> g_held{false};
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (!g_held) return FALSE;
  requestStop();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// The hidden window that receives WM_CLOSE and WM_ENDSESSION. Its messages
// queue on the thread that makes it, which must be the one that waits.
void makeWindow() {
  if (g_window.load()) return;
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = onMessage;
  cls.hInstance = self;
  cls.lpszClassName = L"TovelInterruptWindow";
  ::RegisterClassW(&cls);
  // Never shown, so desktop window lists leave it out.
  g_window = ::CreateWindowExW(0, cls.lpszClassName, L"TOVEL AI LOCAL", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                               self, nullptr);
}

void setUpProcessSignals(InterruptDelivery delivery) {
  if (delivery == InterruptDelivery::Held) {
    g_held = true;
    // Made now, before the address is announced, so a close request sent as
    // soon as the service answers finds the window and waits in its queue.
    makeWindow();
  }
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForInterrupt() {
  g_held = true;
  makeWindow();
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (g_requested) return;
  for (;;) {
    // Messages for the window, or a console request set before it existed.
    // MWMO_INPUTAVAILABLE: wake for any message still unread in the queue,
    // not only for those that arrived since the queue was last looked at.
    DWORD r = ::MsgWaitForMultipleObjectsEx(1, &g_requestedEvent, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) return;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}
