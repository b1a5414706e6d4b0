/*
 * Implements the two file sources: DiskSource reads under its root folder through the platform
 * stat and file calls, and EmbeddedSource looks paths up in the table from embeddedWebFiles().
 * Every rel starts with '/', so disk paths are root + rel and embedded lookups drop that first
 * character. Embedded folders have no entries of their own; they exist only as path prefixes of
 * embedded files.
 */
#include "http/file_sources.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "http/static_files.h"
#include "platform/files.h"

namespace {
// On Windows a backslash separates folders too, and a colon names a drive or
// a file's alternate stream: a URL path holding either could reach outside
// the served folder, so it names nothing there.
bool outsideReach(const std::string& rel) {
#ifdef _WIN32
  return rel.find_first_of("\\:") != std::string::npos;
#else
  (void)rel;
  return false;
#endif
}
}  // namespace

FileInfo DiskSource::stat(const std::string& rel) const {
  // A refused path reads like a missing file: exists stays false.
  if (outsideReach(rel)) return {};
  PathInfo p = statPath(root + rel);
  if (!p.exists) return {};
  return {true, p.isDir, p.size, p.mtime};
}

std::vector<std::pair<std::string, bool>> DiskSource::list(const std::string& rel) const {
  std::vector<std::pair<std::string, bool>> out;
  if (outsideReach(rel)) return out;
  std::error_code ec;
  // An error while opening or advancing ends the loop, so an unreadable folder lists as empty and
  // a failing one keeps what was gathered so far.
  for (std::filesystem::directory_iterator it(root + rel, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    out.emplace_back(name, statPath(root + rel + "/" + name).isDir);
  }
  return out;
}

bool DiskSource::send(const std::string& rel, ResponseWriter& w, uint64_t from, uint64_t len) const {
  // Opening never blocks, so a FIFO dropped into the folder cannot hold the
  // request; it simply reads as empty.
  if (outsideReach(rel)) return false;
  auto file = InputFile::open(root + rel);
  // A failed open or seek fails before anything is written, so the caller can still answer with an
  // error.
  if (!file || !file->seek(from)) return false;
  // One buffer is reused; each read asks for min(len, 256 KiB), e.g. len 300 KiB reads 256 KiB
  // then 44 KiB.
  std::vector<char> buf(256 * 1024);
  while (len > 0) {
    auto n = file->read(buf.data(), static_cast<size_t>(std::min<uint64_t>(len, buf.size())));
    if (!n) return false;
    // End of file before len bytes still counts as success, so a file that shrank since stat gives
    // a short body.
    if (*n == 0) return true;
    if (!w.write(std::string_view(buf.data(), *n))) return false;
    len -= *n;
  }
  return true;
}

std::string DiskSource::head(const std::string& rel) const {
  if (outsideReach(rel)) return {};
  auto file = InputFile::open(root + rel);
  if (!file) return {};
  char buf[512];
  auto n = file->read(buf, sizeof buf);
  return n && *n > 0 ? std::string(buf, *n) : std::string{};
}

namespace {
const EmbeddedFile* findEmbedded(const std::string& rel) {
  // Dropping the leading '/' turns "/app.js" into the table key "app.js"; rel must not be empty.
  std::string_view key = std::string_view(rel).substr(1);
  for (auto& f : embeddedWebFiles())
    if (f.path == key) return &f;
  return nullptr;
}

bool isEmbeddedDir(const std::string& rel) {
  // The root is always a folder, even with nothing embedded.
  if (rel == "/") return true;
  std::string prefix = rel.substr(1);
  // The trailing '/' makes "/doc" match "doc/x" but not "docs/x".
  if (prefix.back() != '/') prefix += '/';
  for (auto& f : embeddedWebFiles())
    if (f.path.substr(0, prefix.size()) == prefix) return true;
  return false;
}
}  // namespace

FileInfo EmbeddedSource::stat(const std::string& rel) const {
  // Embedded files have no modification time, so mtime is 0.
  if (auto* f = findEmbedded(rel)) return {true, false, f->data.size(), 0};
  if (isEmbeddedDir(rel)) return {true, true, 0, 0};
  return {};
}

std::vector<std::pair<std::string, bool>> EmbeddedSource::list(const std::string& rel) const {
  std::string prefix = rel.substr(1);
  // The root gives an empty prefix, which every path matches.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::vector<std::pair<std::string, bool>> out;
  for (auto& f : embeddedWebFiles()) {
    if (f.path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = f.path.substr(prefix.size());
    size_t slash = rest.find('/');
    // With prefix "a/", "a/b/c.js" yields ("b", folder) and "a/d.js" yields ("d", file); the find
    // below keeps a subfolder holding several files from being listed twice.
    std::pair<std::string, bool> entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
  }
  return out;
}

bool EmbeddedSource::send(const std::string& rel, ResponseWriter& w, uint64_t from, uint64_t len) const {
  auto* f = findEmbedded(rel);
  return f && w.write(f->data.substr(from, len));
}

std::string EmbeddedSource::head(const std::string& rel) const {
  auto* f = findEmbedded(rel);
  // Up to 512 bytes, the same amount DiskSource::head reads.
  return f ? std::string(f->data.substr(0, 512)) : std::string{};
}
