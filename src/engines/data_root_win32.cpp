// Where the data folder lives on Windows: %LOCALAPPDATA%, else the profile's
// AppData\Local.
#include <windows.h>
#include <shlobj.h>

#include "engines/engine_manager.h"
#include "platform/wide_win32.h"

std::string resolveDataRoot() {
  if (auto v = environmentValue("LOCALAPPDATA"); !v.empty()) return v;
  std::string home = environmentValue("USERPROFILE");
  if (home.empty()) {
    wchar_t* profile = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)) && profile) home = narrow(profile);
    ::CoTaskMemFree(profile);
  }
  // Without a home folder the root is relative to the working folder.
  return home.empty() ? std::string("AppData\\Local") : home + "\\AppData\\Local";
}
