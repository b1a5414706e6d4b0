#include "workspace/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/paths.h"

Json toJson(const WorkspaceEntry& e) {
  return Json{{"path", e.path}, {"rel", e.rel}, {"is_dir", e.is_dir}, {"size", e.size}};
}

std::expected<std::string, std::string> absolutePath(const std::string& path) {
  if (isAbsolutePath(path)) return cleanPath(path);
  std::string buf(4096, '\0');
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return std::unexpected(std::string("getwd: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
  return joinPath(buf.c_str(), path);
}

namespace {
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
}  // namespace

std::expected<std::vector<WorkspaceEntry>, std::string> listFolder(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return std::unexpected("open " + dir + ": " + std::strerror(errno));

  std::vector<WorkspaceEntry> rows;
  std::string parent = dirName(dir);
  if (parent != dir) rows.push_back({parent, "..", true, 0});
  size_t firstEntry = rows.size();

  int fd = ::dirfd(d.get());
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d.get());
    if (!ent) {
      if (errno != 0) return std::unexpected("readdirent " + dir + ": " + std::strerror(errno));
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == ".." || name == ".git" || name == "node_modules") continue;
    WorkspaceEntry row{joinPath(dir, name), name, false, 0};
    struct stat st {};
    if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      row.is_dir = S_ISDIR(st.st_mode);
      row.size = st.st_size;
      // A link to a folder is shown as the folder it leads to, so it can be
      // opened from the tree like any other.
      struct stat target {};
      if (S_ISLNK(st.st_mode) && ::fstatat(fd, ent->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode))
        row.is_dir = true;
    } else if (ent->d_type == DT_DIR) {
      row.is_dir = true;
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin() + static_cast<std::ptrdiff_t>(firstEntry), rows.end(),
            [](const WorkspaceEntry& a, const WorkspaceEntry& b) {
              if (a.is_dir != b.is_dir) return a.is_dir;
              return a.rel < b.rel;
            });
  return rows;
}
