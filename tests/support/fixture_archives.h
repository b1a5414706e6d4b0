#pragma once
// Small zip and tar.gz archives built in memory for installer tests,
// including the hostile entries a release archive must not get away with.
#include <string>
#include <vector>

struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink };
  std::string name;
  std::string content;  //!< file data
  int mode = 0644;
  Kind kind = Kind::File;
  std::string link;  //!< target of a link
};

enum class ArchiveFormat { Zip, TarGz };

//! The archive's bytes.
std::string makeArchive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);
