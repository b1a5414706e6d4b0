/*
 * Builds the folder layout under one data root and keeps the current workspace path. The public
 * constructor resolves the root and delegates to the private one, which derives the fixed paths,
 * creates the data, engines, models and sessions folders plus three output subfolders, and seeds
 * the workspace from the process's working directory. workspace and setWorkspace share
 * m_workspaceMu, so a reader never gets a half-replaced string.
 */
#include "engines/engine_manager.h"

#include <filesystem>

#include "platform/folders.h"
#include "platform/paths.h"

struct EngineManager::Folders {
  std::string dataDir;
};

EngineManager::EngineManager() : EngineManager(Folders{joinPath(resolveDataRoot(), "TOVEL-AI")}) {}

EngineManager::EngineManager(Folders f)
    : DataDir(f.dataDir),
      Engines(joinPath(f.dataDir, "engines")),
      Models(joinPath(f.dataDir, "models")),
      Outputs(joinPath(f.dataDir, "outputs")),
      Sessions(joinPath(f.dataDir, "sessions")) {
  // Failures are left to the parts that later write there.
  for (const auto& dir : {DataDir, Engines, Models, joinPath(Outputs, "images"), joinPath(Outputs, "videos"),
                          joinPath(Outputs, "3d"), Sessions})
    makeDirs(dir);
  // If the working directory cannot be read, m_workspace stays empty instead of the constructor
  // throwing.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) m_workspace = cwd.string();
}

std::string EngineManager::workspace() const {
  std::lock_guard lock(m_workspaceMu);
  return m_workspace;
}

void EngineManager::setWorkspace(std::string path) {
  std::lock_guard lock(m_workspaceMu);
  m_workspace = std::move(path);
}
