// A window for the desktop checks: a borderless top-level window with a
// known title at a known place, painted in four known colours, that writes
// every click, character and key it receives to a record file, one line per
// event, flushed at once so the check can poll it.
//
// Usage: test_window.exe RECORD-FILE
// Lines written:
//   ready X Y W H          the client area's screen position and size, once shown
//   focus | blur           the main window gained or lost the keyboard focus
//   click left|right X Y   a button went down at client position X, Y
//   char U+XXXX            a character (UTF-16 surrogate pairs joined)
//   keydown VK | keyup VK  a key's virtual-key code (system keys too)
// Beside it, a second visible window whose title has blanks around it (it
// takes the foreground from the main one, so focusing is seen to work) and a
// titled window that is never shown.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kLeft = 100, kTop = 120, kWidth = 400, kHeight = 300;
const wchar_t kTitle[] = L"Tovel desktop check \u2713";
const wchar_t kPaddedTitle[] = L"  Tovel padded window  ";
const wchar_t kHiddenTitle[] = L"Tovel hidden window";

// Quadrants: top-left, top-right, bottom-left, bottom-right.
const COLORREF kColours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(0x12, 0x34, 0x56)};

std::wstring g_record;
wchar_t g_highSurrogate = 0;

void record(const char* format, auto... args) {
  FILE* f = _wfopen(g_record.c_str(), L"ab");
  if (!f) return;
  std::fprintf(f, format, args...);
  std::fputc('\n', f);
  std::fclose(f);
}

void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd, &ps);
  for (int i = 0; i < 4; ++i) {
    const int x = (i % 2) * kWidth / 2, y = (i / 2) * kHeight / 2;
    RECT r{x, y, x + kWidth / 2, y + kHeight / 2};
    HBRUSH brush = ::CreateSolidBrush(kColours[i]);
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
  }
  ::EndPaint(hwnd, &ps);
}

void recordChar(wchar_t unit) {
  if (unit >= 0xD800 && unit < 0xDC00) {
    g_highSurrogate = unit;
    return;
  }
  unsigned long cp = unit;
  if (unit >= 0xDC00 && unit < 0xE000 && g_highSurrogate)
    cp = 0x10000 + ((static_cast<unsigned long>(g_highSurrogate) - 0xD800) << 10) + (unit - 0xDC00);
  g_highSurrogate = 0;
  record("char U+%04lX", cp);
}

LRESULT CALLBACK mainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_SETFOCUS:
      record("focus");
      return 0;
    case WM_KILLFOCUS:
      record("blur");
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      record("click %s %d %d", msg == WM_LBUTTONDOWN ? "left" : "right", static_cast<int>(static_cast<short>(LOWORD(lp))),
             static_cast<int>(static_cast<short>(HIWORD(lp))));
      return 0;
    case WM_CHAR:
      recordChar(static_cast<wchar_t>(wp));
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      record("keydown %u", static_cast<unsigned>(wp));
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      record("keyup %u", static_cast<unsigned>(wp));
      break;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK otherProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) ::PostQuitMessage(0);
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

HWND makeWindow(const wchar_t* className, WNDPROC proc, const wchar_t* title, int x, int y, COLORREF background) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = ::CreateSolidBrush(background);
  wc.lpszClassName = className;
  ::RegisterClassW(&wc);
  // A popup has no frame, so its client area is exactly where it was put.
  return ::CreateWindowExW(0, className, title, WS_POPUP, x, y, kWidth, kHeight, nullptr, nullptr, wc.hInstance,
                           nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc < 2) {
    std::fprintf(stderr, "usage: test_window.exe RECORD-FILE\n");
    return 2;
  }
  g_record = argv[1];
  ::LocalFree(argv);

  HWND main = makeWindow(L"TovelCheckMain", mainProc, kTitle, kLeft, kTop, RGB(0, 0, 0));
  HWND padded = makeWindow(L"TovelCheckPadded", otherProc, kPaddedTitle, kLeft + kWidth + 100, kTop, RGB(0x80, 0x80, 0x80));
  makeWindow(L"TovelCheckHidden", otherProc, kHiddenTitle, kLeft, kTop + kHeight + 100, RGB(0, 0, 0));
  if (!main || !padded) {
    std::fprintf(stderr, "test_window.exe: CreateWindowExW failed (%lu)\n", ::GetLastError());
    return 1;
  }
  ::ShowWindow(main, SW_SHOW);
  ::UpdateWindow(main);
  ::ShowWindow(padded, SW_SHOW);
  ::UpdateWindow(padded);
  ::SetForegroundWindow(padded);

  POINT origin{0, 0};
  ::ClientToScreen(main, &origin);
  RECT client{};
  ::GetClientRect(main, &client);
  record("ready %ld %ld %ld %ld", origin.x, origin.y, client.right, client.bottom);

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
