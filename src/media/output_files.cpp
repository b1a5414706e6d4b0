/*
 * Handles the file-system work around generation outputs: a millisecond clock for output names,
 * sorted directory listings that feed both the prefix/suffix filter and the recursive mesh search,
 * and the mapping between "/outputs/…" URL paths and files under the outputs folder.
 */
#include "media/output_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/paths.h"

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error opening or advancing the listing ends it quietly, so a missing folder yields no names
  // and a partial read keeps what it got.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// found is overwritten on every match, so the last in walk order wins: with "a.glb" and a folder
// "b" holding "m.obj", the result is b/m.obj.
void walkForMesh(const std::string& dir, std::string& found) {
  for (const auto& name : sortedNames(dir)) {
    std::string full = dir + "/" + name;
    std::error_code ec;
    // A link is taken as it is, never followed into another tree.
    auto status = std::filesystem::symlink_status(full, ec);
    if (ec) continue;
    // Under symlink_status a link to a folder is not a folder, so it is not entered; a link named
    // *.glb still counts.
    if (std::filesystem::is_directory(status)) walkForMesh(full, found);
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
  // Comparing against root plus "/" keeps a sibling such as "<root>x" out.
  if (path != root && !path.starts_with(root + "/"))
    return std::unexpected("image path " + std::string(urlPath) + " is outside the outputs folder");
  return path;
}

std::string outputsURL(const std::string& outputs, const std::string& file) {
  std::string root = cleanPath(outputs);
  // file is taken to lie under root: "/data/out/3d/a.glb" with root "/data/out" gives
  // "/outputs/3d/a.glb".
  std::string rel = file.size() > root.size() ? file.substr(root.size() + 1) : std::string{};
  return "/outputs/" + rel;
}
