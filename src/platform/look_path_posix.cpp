/*
 * Tries each colon-separated PATH entry for a regular file the process may execute and returns the
 * first; a name with a slash is checked as given instead.
 */
#include "platform/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::string lookPathIn(const std::string& name, const std::string& pathValue) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string{};
  size_t start = 0;
  // The <= lets a trailing colon give a last empty entry: "/bin:" tries /bin, then "."; an empty
  // PATH tries "." once.
  while (start <= pathValue.size()) {
    size_t end = pathValue.find(':', start);
    if (end == std::string::npos) end = pathValue.size();
    std::string dir = pathValue.substr(start, end - start);
    // An empty entry means the current directory, as in a shell.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

std::string lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  return lookPathIn(name, path ? path : "");
}
