#pragma once
// EngineManager: the data folders of the workstation and the receiver of the
// catalog, download, install, generation, workspace and terminal routes.
// One per process, shared by reference. All fields but the workspace are fixed
// after construction; the workspace is read and replaced under a lock, so a
// reader always sees a whole path. Handlers are defined in the files of their
// subsystem (engines/, media/, workspace/).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engines/catalog.h"
#include "http/http.h"

class EngineManager {
 public:
  //! Resolves the data root, creates the folders, reads the working folder.
  EngineManager();

  const std::string DataDir;
  const std::string Engines;
  const std::string Models;
  const std::string Outputs;
  const std::string Sessions;

  std::string workspace() const;
  void setWorkspace(std::string path);

  // Catalog and discovery.
  std::string ModelFilePath(const std::string& filename) const;
  std::string FindLlamaServer() const;
  std::string FindSDCLI() const;
  //! The interpreter and run.py, or two empty strings.
  std::pair<std::string, std::string> FindTripoSR() const;
  CatalogResponse Catalog(bool llmRunning) const;
  Handler HandleCatalog(std::function<bool()> isRunning);

  // Downloads and installs.
  void HandleDownloadModel(Request& req, ResponseWriter& w);
  void HandleDeleteModel(Request& req, ResponseWriter& w);
  void HandleInstallEngine(Request& req, ResponseWriter& w);

  // Generation.
  void HandleImageGenerate(Request& req, ResponseWriter& w);
  void HandleVideoGenerate(Request& req, ResponseWriter& w);
  void Handle3DGenerate(Request& req, ResponseWriter& w);

  // Workspace and terminal.
  void HandleWorkspaceTree(Request& req, ResponseWriter& w);
  void HandleWorkspaceFile(Request& req, ResponseWriter& w);
  void HandleWorkspaceGit(Request& req, ResponseWriter& w);
  void HandleWorkspaceDiff(Request& req, ResponseWriter& w);
  void HandleTerminalExec(Request& req, ResponseWriter& w);

  //! State of long-running transfers (downloads, installs), owned by engines/.
  struct Transfers;
  std::shared_ptr<Transfers> transfers;

 private:
  struct Folders;
  explicit EngineManager(Folders f);
  mutable std::mutex m_workspaceMu;
  std::string m_workspace;
};

//! The data root: $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share
//! (defined per platform, data_root_posix.cpp).
std::string resolveDataRoot();
