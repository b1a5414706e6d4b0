/*
 * Lexical path handling: nothing here touches the disk except fileExists and isDirectory.
 * volumeLength finds a leading Windows drive or share, and volumeOf copies it with each '/' turned
 * into '\'. cleanPath, joinPath, baseName and dirName strip that volume, work on the rest and put
 * the volume back in front. Every helper takes the style as an argument, so Windows rules also run
 * on POSIX builds.
 */
#include "platform/paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

bool isSep(PathStyle s, char c) { return c == '/' || (s == PathStyle::Windows && c == '\\'); }
char sepOf(PathStyle s) { return s == PathStyle::Windows ? '\\' : '/'; }

//! Length of the volume that starts a Windows path: "C:" or \\server\share.
size_t volumeLength(PathStyle s, std::string_view p) {
  if (s != PathStyle::Windows) return 0;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  // A share needs two separators, then a server name whose first character is neither a separator
  // nor '.', then a separator and a share name. For "\\srv\sh\x" the server loop stops at 5 and
  // the share loop stops at 8, giving "\\srv\sh".
  if (p.size() < 5 || !isSep(s, p[0]) || !isSep(s, p[1]) || isSep(s, p[2]) || p[2] == '.') return 0;
  size_t i = 2;
  while (i < p.size() && !isSep(s, p[i])) ++i;  // the server
  // A server with nothing after it, or an empty share name, gives no volume.
  if (i + 1 >= p.size() || isSep(s, p[i + 1])) return 0;
  ++i;
  while (i < p.size() && !isSep(s, p[i])) ++i;  // the share
  return i;
}

std::string volumeOf(PathStyle s, std::string_view p) {
  std::string v(p.substr(0, volumeLength(s, p)));
  for (char& c : v)
    if (c == '/') c = '\\';
  return v;
}

}  // namespace

std::string cleanPath(PathStyle s, std::string_view p) {
  const std::string volume = volumeOf(s, p);
  p.remove_prefix(volume.size());
  // A leading separator left after the volume marks the path as rooted.
  const bool rooted = !p.empty() && isSep(s, p[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The loop runs while `i <= p.size()` so the segment after the last separator is seen too. Empty
  // segments and "." segments are dropped.
  while (i <= p.size()) {
    size_t j = i;
    while (j < p.size() && !isSep(s, p[j])) ++j;
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // ".." cancels the previous real segment. At the root it is dropped, and in a relative path
      // with nothing to cancel it is kept: "a/../../b" becomes "../b", and "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(seg);
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = volume;
  if (rooted) out += sepOf(s);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sepOf(s);
    out += parts[k];
  }
  // A share alone names its root; a drive alone, its current folder.
  if (parts.empty() && !rooted && (volume.empty() || volume[0] != '\\')) out += '.';
  return out;
}

std::string joinPath(PathStyle s, std::string_view a, std::string_view b) {
  // Empty parts are skipped, and two empty parts give "" rather than ".".
  if (a.empty()) return b.empty() ? std::string{} : cleanPath(s, b);
  if (b.empty()) return cleanPath(s, a);
  // The second part is never treated as absolute: "a" joined with "/b" gives "a//b", which cleans
  // to "a/b".
  std::string joined(a);
  joined += sepOf(s);
  joined += b;
  return cleanPath(s, joined);
}

bool isAbsolutePath(PathStyle s, std::string_view path) {
  // On Windows, "C:foo" depends on that drive's current folder and "\foo" has no volume, so
  // neither counts as absolute.
  if (s == PathStyle::Posix) return !path.empty() && path[0] == '/';
  size_t vol = volumeLength(s, path);
  if (vol > 2) return true;  // a share
  return vol == 2 && path.size() > 2 && isSep(s, path[2]);
}

std::string baseName(PathStyle s, std::string_view path) {
  path.remove_prefix(volumeLength(s, path));
  while (path.size() > 1 && isSep(s, path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !isSep(s, path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string dirName(PathStyle s, std::string_view path) {
  const std::string volume = volumeOf(s, path);
  std::string_view rest = path.substr(volume.size());
  size_t i = rest.size();
  while (i > 0 && !isSep(s, rest[i - 1])) --i;
  if (i == 0) return cleanPath(s, volume);
  return cleanPath(s, std::string(volume) + std::string(rest.substr(0, i)));
}

// Both follow symbolic links, as stat() does.
bool fileExists(const std::string& path) {
  // The error_code overload reports any failure as false instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

