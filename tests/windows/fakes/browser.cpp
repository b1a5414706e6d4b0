// Stands in for msedge.exe or chrome.exe in the window tests: writes its
// arguments, one line, to the file named by TOVEL_FAKE_WEBVIEW2_LOG and
// exits with the status in TOVEL_FAKE_BROWSER_STATUS (0 when unset).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::string line = "browser";
  for (int i = 1; i < n; ++i) {
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), bytes, nullptr, nullptr);
    line += " " + arg;
  }
  ::LocalFree(argv);
  if (const char* path = std::getenv("TOVEL_FAKE_WEBVIEW2_LOG"); path && *path) {
    if (FILE* f = std::fopen(path, "ab")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  const char* status = std::getenv("TOVEL_FAKE_BROWSER_STATUS");
  return status && *status ? std::atoi(status) : 0;
}
