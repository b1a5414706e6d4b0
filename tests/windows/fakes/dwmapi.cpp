// A stand-in dwmapi.dll, placed beside tovel.exe for the window tests: it
// writes each DwmSetWindowAttribute call (attribute and 4-byte value) to the
// file named by TOVEL_FAKE_WEBVIEW2_LOG, so the test can see the dark title
// bar being asked for; Wine's own library accepts the call silently.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD attribute, LPCVOID value,
                                                                      DWORD size) {
  const char* path = std::getenv("TOVEL_FAKE_WEBVIEW2_LOG");
  if (path && *path && value && size == 4) {
    if (FILE* f = std::fopen(path, "ab")) {
      std::fprintf(f, "dwm %lu 0x%08lx\n", static_cast<unsigned long>(attribute),
                   static_cast<unsigned long>(*static_cast<const DWORD*>(value)));
      std::fclose(f);
    }
  }
  return S_OK;
}
