#include "platform/folders.h"

#include <filesystem>

bool makeDirs(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path partial;
  for (const auto& part : fs::path(path)) {
    partial /= part;
    // The library creates with 0777 less the mask; group and others lose
    // their write bit as the 0755 of the data layout asks.
    if (fs::create_directory(partial, ec))
      fs::permissions(partial, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
  }
  return fs::is_directory(path, ec);
}
