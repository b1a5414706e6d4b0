#include "media/output_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "platform/paths.h"

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void makeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

namespace {

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void walkForMesh(const std::string& dir, std::string& found) {
  for (const auto& name : sortedNames(dir)) {
    std::string full = dir + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) walkForMesh(full, found);
    else if (name.ends_with(".glb") || name.ends_with(".obj")) found = full;
  }
}

}  // namespace

std::vector<std::string> listMatching(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> out;
  for (const auto& name : sortedNames(dir))
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
      out.push_back(joinPath(dir, name));
  return out;
}

std::string findLastMesh(const std::string& root) {
  std::string found;
  walkForMesh(root, found);
  return found;
}

std::expected<std::string, std::string> resolveOutputsPath(const std::string& outputs, std::string_view urlPath) {
  constexpr std::string_view kPrefix = "/outputs/";
  std::string_view rest = urlPath.starts_with(kPrefix) ? urlPath.substr(kPrefix.size()) : urlPath;
  std::string root = cleanPath(outputs);
  std::string path = joinPath(root, rest);
  if (path != root && !path.starts_with(root + "/"))
    return std::unexpected("image path " + std::string(urlPath) + " is outside the outputs folder");
  return path;
}

std::string outputsURL(const std::string& outputs, const std::string& file) {
  std::string root = cleanPath(outputs);
  std::string rel = file.size() > root.size() ? file.substr(root.size() + 1) : std::string{};
  return "/outputs/" + rel;
}
