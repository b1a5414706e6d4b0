#include "engines/engine_manager.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"

struct EngineManager::Folders {
  std::string dataDir;
};

std::string resolveDataRoot() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  if (auto v = env("LOCALAPPDATA"); !v.empty()) return v;
  if (auto v = env("XDG_DATA_HOME"); !v.empty()) return v;
  std::string home = env("HOME");
  if (home.empty())
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  return joinPath(home, ".local/share");
}

EngineManager::EngineManager() : EngineManager(Folders{joinPath(resolveDataRoot(), "TOVEL-AI")}) {}

EngineManager::EngineManager(Folders f)
    : DataDir(f.dataDir),
      Engines(joinPath(f.dataDir, "engines")),
      Models(joinPath(f.dataDir, "models")),
      Outputs(joinPath(f.dataDir, "outputs")),
      Sessions(joinPath(f.dataDir, "sessions")) {
  // Failures are left to the parts that later write there.
  auto mkdirAll = [](const std::string& path) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || (path[i] == '/' && i > 0)) {
        partial = path.substr(0, i);
        ::mkdir(partial.c_str(), 0755);
      }
    }
  };
  for (const auto& dir : {DataDir, Engines, Models, joinPath(Outputs, "images"), joinPath(Outputs, "videos"),
                          joinPath(Outputs, "3d"), Sessions})
    mkdirAll(dir);
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) m_workspace = buf;
}

std::string EngineManager::workspace() const {
  std::lock_guard lock(m_workspaceMu);
  return m_workspace;
}

void EngineManager::setWorkspace(std::string path) {
  std::lock_guard lock(m_workspaceMu);
  m_workspace = std::move(path);
}
