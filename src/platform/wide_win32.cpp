/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, each in two passes: one to
 * size the result and one to fill it. The error-text and environment helpers build on these to
 * return system text as UTF-8.
 */
#include "platform/wide_win32.h"

#include <windows.h>

#include <climits>

std::wstring widen(std::string_view utf8) {
  // The Win32 calls take int lengths. Anything longer gives an empty result, as does a sizing call
  // that fails and returns 0.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string windowsErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) text = narrow(std::wstring_view(buf, n));
  if (buf) ::LocalFree(buf);
  // Strips the line break, spaces and final period that system messages end with.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

std::string lastErrorText() { return windowsErrorText(::GetLastError()); }

std::string environmentValue(const char* name) {
  std::wstring wname = widen(name);
  // The sizing call counts the terminating NUL, and the second call returns the length without it,
  // so the resize drops it. A variable that is set but empty reads the same as one that is unset.
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}
