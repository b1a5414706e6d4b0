/*
 * Builds the rows of the workspace tree for one folder and turns them into JSON. listFolder walks
 * the directory entries and skips two named folders. It takes each entry's type and size without
 * following links, then sorts folders before files behind a fixed parent row.
 */
#include "workspace/folder_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

Json toJson(const WorkspaceEntry& e) {
  return Json{{"path", e.path}, {"rel", e.rel}, {"is_dir", e.is_dir}, {"size", e.size}};
}

std::expected<std::string, std::string> absolutePath(const std::string& path) {
  // Absolute paths are only cleaned. Relative ones are joined to the process's current folder.
  if (isAbsolutePath(path)) return cleanPath(path);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected("getwd: " + ec.message());
  return joinPath(cwd.string(), path);
}

std::expected<std::vector<WorkspaceEntry>, std::string> listFolder(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("open " + dir + ": " + ec.message());

  std::vector<WorkspaceEntry> rows;
  std::string parent = dirName(dir);
  // The root is its own parent, so it gets no ".." row.
  if (parent != dir) rows.push_back({parent, "..", true, 0});
  size_t firstEntry = rows.size();

  // increment with an error code stops the loop on failure instead of throwing. The error is
  // reported after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == ".git" || name == "node_modules") continue;
    WorkspaceEntry row{joinPath(dir, name), name, false, 0};
    // Not following links means a dangling link still exists and shows the link's own size.
    PathInfo own = statPath(row.path, Links::DoNotFollow);
    if (own.exists) {
      row.is_dir = own.isDir;
      row.size = static_cast<int64_t>(own.size);
      // A link to a folder is shown as the folder it leads to, so it can be
      // opened from the tree like any other.
      if (own.isLink && statPath(row.path, Links::Follow).isDir) row.is_dir = true;
    } else {
      // When the entry cannot be examined, the directory entry's own type is used, its error is
      // ignored, and the size stays 0.
      std::error_code typeEc;
      row.is_dir = it->is_directory(typeEc);
    }
    rows.push_back(std::move(row));
  }
  if (ec) return std::unexpected("readdirent " + dir + ": " + ec.message());
  // Sorting starts after the ".." row so that it stays first. Entries of different kinds put the
  // folder first; otherwise names compare in byte order.
  std::sort(rows.begin() + static_cast<std::ptrdiff_t>(firstEntry), rows.end(),
            [](const WorkspaceEntry& a, const WorkspaceEntry& b) {
              if (a.is_dir != b.is_dir) return a.is_dir;
              return a.rel < b.rel;
            });
  return rows;
}
