// The folder tree and the editor's file routes.
#include "engines/engine_manager.h"
#include "http/reply.h"
#include "platform/paths.h"
#include "workspace/file_io.h"
#include "workspace/folder_listing.h"
#include "platform/text.h"

namespace {
constexpr size_t kMaxFileRead = 1 << 20;
}  // namespace

void EngineManager::HandleWorkspaceTree(Request& req, ResponseWriter& w) {
  std::string path(trimSpace(req.query("path")));
  if (path.empty()) path = workspace();
  auto abs = absolutePath(path);
  if (!abs) return writeError(w, abs.error(), 400);
  if (!isDirectory(*abs)) return writeError(w, "directory not found: " + *abs, 404);
  // The folder becomes the workspace before it is read, so the terminal and
  // the agent follow the user even into a folder that cannot be listed.
  setWorkspace(*abs);
  auto rows = listFolder(*abs);
  if (!rows) return writeError(w, rows.error(), 500);
  Json entries = nullptr;
  for (const auto& row : *rows) entries.push_back(toJson(row));
  writeJSON(w, 200, Json{{"cwd", *abs}, {"entries", std::move(entries)}});
}

void EngineManager::HandleWorkspaceFile(Request& req, ResponseWriter& w) {
  if (req.method == "GET") {
    std::string path = req.query("path");
    if (path.empty()) return writeError(w, "path required", 400);
    auto content = readFilePrefix(path, kMaxFileRead);
    if (!content) return writeError(w, content.error(), 404);
    writeJSON(w, 200, Json{{"content", std::move(*content)}, {"path", path}});
    return;
  }
  if (req.method == "POST") {
    std::string path, content;
    auto decoded = decodeRecord(req.body, "WorkspaceFileRequest", [&](JsonReader& r) {
      r.field("path", path);
      r.field("content", content);
    });
    if (!decoded) return writeError(w, decoded.error(), 400);
    if (auto saved = writeFileCreatingFolders(path, content); !saved) return writeError(w, saved.error(), 500);
    writeJSON(w, 200, Json{{"saved", true}});
    return;
  }
  writeError(w, "method not allowed", 405);
}
