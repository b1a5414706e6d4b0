#include "engines/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "platform/folders.h"
#include "platform/paths.h"

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

// Clean paths use the platform's separator: a backslash on Windows.
constexpr char kSeparator = kNativePathStyle == PathStyle::Windows ? '\\' : '/';

bool inside(const std::string& path, const std::string& root) {
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == kSeparator);
}

std::string archiveError(archive* a, const std::string& what) {
  const char* msg = archive_error_string(a);
  return what + ": " + (msg ? msg : "unknown archive error");
}

//! The path of `to` seen from folder `from` (both clean and absolute): a run
//! of ".." then a descent, with no ".." after a name.
std::string relativePath(const std::string& from, const std::string& to) {
  auto parts = [](const std::string& p) {
    std::vector<std::string> out;
    for (size_t i = 1, j; i <= p.size(); i = j + 1) {
      j = p.find(kSeparator, i);
      if (j == std::string::npos) j = p.size();
      if (j > i) out.push_back(p.substr(i, j - i));
    }
    return out;
  };
  auto a = parts(from), b = parts(to);
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string rel;
  for (size_t i = common; i < a.size(); ++i) rel += rel.empty() ? ".." : "/..";
  for (size_t i = common; i < b.size(); ++i) rel += (rel.empty() ? "" : "/") + b[i];
  return rel.empty() ? "." : rel;
}

//! Rewrites the entry to absolute, cleaned paths below `root`, or returns
//! false when it (or the link it carries) would reach outside.
bool containEntry(archive_entry* e, const std::string& root) {
  const char* name = archive_entry_pathname(e);
  if (!name) return false;
  std::string target = cleanPath(joinPath(root, name));
  if (!inside(target, root)) return false;
  const auto type = archive_entry_filetype(e);
  if (type != AE_IFDIR && target == root) return false;
  if (const char* hard = archive_entry_hardlink(e)) {
    // Hard-link targets name another entry of the archive, from its root.
    std::string linked = cleanPath(joinPath(root, hard));
    if (!inside(linked, root) || linked == root) return false;
    archive_entry_set_hardlink(e, linked.c_str());
  } else if (type == AE_IFLNK) {
    const char* link = archive_entry_symlink(e);
    if (!link || isAbsolutePath(link)) return false;
    std::string resolved = cleanPath(joinPath(dirName(target), link));
    if (!inside(resolved, root)) return false;
    // The kernel resolves ".." after a linked folder from where that link
    // points, not lexically; the canonical form leaves it nothing to climb.
    archive_entry_set_symlink(e, relativePath(dirName(target), resolved).c_str());
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return false;
  }
  archive_entry_set_pathname(e, target.c_str());
  if (type == AE_IFDIR) archive_entry_set_perm(e, 0755);
  else archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
  return true;
}

//! Whether every existing folder between `root` and the target's own name is
//! a real folder: an entry written through a symbolic link already on disk
//! could land anywhere. `known` remembers folders already seen to be real.
bool throughRealFolders(const std::string& target, const std::string& root, std::set<std::string>& known) {
  for (size_t slash = target.find(kSeparator, root.size() + 1); slash != std::string::npos;
       slash = target.find(kSeparator, slash + 1)) {
    std::string folder = target.substr(0, slash);
    if (known.count(folder)) continue;
    std::error_code ec;
    auto status = std::filesystem::symlink_status(folder, ec);
    if (ec || !std::filesystem::exists(status)) return true;  // created below as a real folder
    if (!std::filesystem::is_directory(status)) return false;
    known.insert(std::move(folder));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> unzipArchive(const std::string& archivePath, const std::string& destDir) {
  Reader in(archive_read_new());
  archive_read_support_format_zip(in.get());
  archive_read_support_format_tar(in.get());
  archive_read_support_filter_gzip(in.get());
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 128 * 1024) != ARCHIVE_OK)
    return std::unexpected(archiveError(in.get(), "open " + archivePath));

  const std::string root = cleanPath(destDir);
  makeDirs(root);
  Writer out(archive_write_disk_new());
  // Names are cleaned and made absolute below, so libarchive's own secure
  // checks (which would also reject a symbolic link among the folders above
  // the engine folder) give way to containEntry and throughRealFolders.
  // UNLINK replaces an existing link instead of writing through it.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK);
  std::set<std::string> realFolders;

  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(archiveError(in.get(), "read " + archivePath));
    if (!containEntry(e, root) || !throughRealFolders(archive_entry_pathname(e), root, realFolders)) continue;
    if (archive_entry_filetype(e) == AE_IFLNK) realFolders.clear();  // it may replace a folder
    r = archive_write_header(out.get(), e);
    if (r < ARCHIVE_WARN) return std::unexpected(archiveError(out.get(), archive_entry_pathname(e)));
    if (archive_entry_size(e) > 0 && archive_entry_filetype(e) == AE_IFREG) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_OK)
          return std::unexpected(archiveError(out.get(), archive_entry_pathname(e)));
      }
      if (r != ARCHIVE_EOF) return std::unexpected(archiveError(in.get(), "read " + archivePath));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return std::unexpected(archiveError(out.get(), archive_entry_pathname(e)));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return std::unexpected(archiveError(out.get(), destDir));
  return {};
}
