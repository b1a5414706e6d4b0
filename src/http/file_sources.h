#pragma once
// Where served files come from: a folder on disk, or the tree embedded in the
// executable. Paths are relative, cleaned, and start with '/'.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"

struct FileInfo {
  bool exists = false;
  bool dir = false;
  uint64_t size = 0;
  int64_t mtime = 0;  //!< seconds since 1970; 0: unknown (embedded files)
};

struct FileSource {
  virtual ~FileSource() = default;
  virtual FileInfo stat(const std::string& rel) const = 0;
  //! Entries of a folder: name, and whether it is a folder.
  virtual std::vector<std::pair<std::string, bool>> list(const std::string& rel) const = 0;
  //! Sends [from, from+len) of the file to the writer.
  virtual bool send(const std::string& rel, ResponseWriter& w, uint64_t from, uint64_t len) const = 0;
  //! The first bytes of the file (for guessing its type).
  virtual std::string head(const std::string& rel) const = 0;
};

struct DiskSource : FileSource {
  explicit DiskSource(std::string root) : root(std::move(root)) {}
  std::string root;
  FileInfo stat(const std::string& rel) const override;
  std::vector<std::pair<std::string, bool>> list(const std::string& rel) const override;
  bool send(const std::string& rel, ResponseWriter& w, uint64_t from, uint64_t len) const override;
  std::string head(const std::string& rel) const override;
};

struct EmbeddedSource : FileSource {
  FileInfo stat(const std::string& rel) const override;
  std::vector<std::pair<std::string, bool>> list(const std::string& rel) const override;
  bool send(const std::string& rel, ResponseWriter& w, uint64_t from, uint64_t len) const override;
  std::string head(const std::string& rel) const override;
};
