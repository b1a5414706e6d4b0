#pragma once
// One level of a folder as the workspace tree shows it.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "http/json.h"

//! One row of a folder listing.
struct WorkspaceEntry {
  std::string path;  //!< absolute path of the entry
  std::string rel;   //!< the entry's own name; ".." for the parent row
  bool is_dir = false;
  int64_t size = 0;  //!< 0 for the parent row and when it cannot be read
};

Json toJson(const WorkspaceEntry& e);

//! Makes a path absolute against our working folder and cleans it.
[[nodiscard]] std::expected<std::string, std::string> absolutePath(const std::string& path);

//! Lists the folder `dir` (absolute, clean): a ".." row first unless it is the
//! root, then folders, then files, each group in byte order of the name.
//! ".git" and "node_modules" are left out. The error is the text for the user.
[[nodiscard]] std::expected<std::vector<WorkspaceEntry>, std::string> listFolder(const std::string& dir);
