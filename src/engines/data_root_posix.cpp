// Where the data folder lives on a POSIX desktop.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "engines/engine_manager.h"
#include "platform/paths.h"

// LOCALAPPDATA wins, then XDG_DATA_HOME. Otherwise the result is ".local/share" under HOME, or
// under the password database's home folder when HOME is empty.
std::string resolveDataRoot() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  // A variable set to an empty string counts as unset.
  if (auto v = env("LOCALAPPDATA"); !v.empty()) return v;
  if (auto v = env("XDG_DATA_HOME"); !v.empty()) return v;
  std::string home = env("HOME");
  if (home.empty())
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  return joinPath(home, ".local/share");
}
