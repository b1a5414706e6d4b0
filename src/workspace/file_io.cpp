/*
 * Reads a bounded prefix of a file, and writes whole files after creating any missing parent
 * folders. makeFolders recurses up to the first existing ancestor and creates each level on the
 * way back down.
 */
#include "workspace/file_io.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {
std::expected<void, std::string> makeFolders(const std::string& dir) {
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (fs::exists(st)) {
    if (fs::is_directory(st)) return {};
    // A path that exists but is not a directory stops the whole chain with not_a_directory.
    return std::unexpected("mkdir " + dir + ": " + std::make_error_code(std::errc::not_a_directory).message());
  }
  std::string parent = dirName(dir);
  // dirName of the root returns the root itself, which ends the recursion.
  if (parent != dir) {
    if (auto r = makeFolders(parent); !r) return r;
  }
  // create_directory returns false without an error when the folder appeared meanwhile, and that
  // counts as success.
  if (!fs::create_directory(dir, ec) && ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
  // Made as 0755 (less the umask): nobody else may write into the workspace.
  fs::permissions(dir, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
  return {};
}
}  // namespace

std::expected<std::string, std::string> readFilePrefix(const std::string& path, size_t limit) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    // Each read asks only for what is left. A limit of 100000 reads 65536, then 34464.
    auto n = file->read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::expected<void, std::string> writeFileCreatingFolders(const std::string& path, const std::string& content) {
  if (auto r = makeFolders(dirName(path)); !r) return r;
  return writeWholeFile(path, content);
}
