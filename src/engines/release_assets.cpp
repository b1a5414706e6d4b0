/*
 * Turns a releases-API JSON body into Release records, then picks one engine archive from them for
 * the platform the program is built for. decodeReleases reads each release's tag and assets and
 * fails the whole decode on the first malformed entry. chooseAsset hands the list to the Windows
 * or Linux chooser. Each chooser gives the shared walk three tests: which names are acceptable,
 * which name matches the pattern at a given preference index, and which asset is the CUDA runtime
 * companion. Matching uses lower-cased names, while the plain-name test sees the name as
 * published.
 */
#include "engines/release_assets.h"

#include <algorithm>
#include <cctype>

#include "http/json.h"

namespace {

// Takes a copy and lower-cases it byte by byte through unsigned char, so bytes above 127 never
// reach tolower as negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }
// rfind from position 0 can only find a match that starts at index 0, e.g. "cudart-x.zip" starts
// with "cudart-".
bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }
bool endsWith(const std::string& s, std::string_view p) {
  // The size test comes first so the subtraction cannot wrap when the suffix is longer than the
  // name.
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

//! The name becomes a file name in the engine folder, so one that is not a
//! plain name never qualifies.
bool plainName(const std::string& name) {
  // Example: "a/b.zip", "c:x.zip" and ".." fail; "engine-linux-x64.zip" passes.
  return !name.empty() && !has(name, "/") && !has(name, "\\") && !has(name, ":") && name != "." && name != "..";
}

//! A Linux x64 build in an archive we can unpack.
bool linuxX64Archive(const std::string& name) {
  if (!plainName(name)) return false;
  std::string n = lower(name);
  // Example: "Engine-Ubuntu-X64.TAR.GZ" lower-cases to a name with "ubuntu", "x64" and ".tar.gz",
  // so it qualifies; any name containing "arm64" is rejected even if it also says "x64".
  return (has(n, "ubuntu") || has(n, "linux")) && (has(n, "x64") || has(n, "x86_64")) && !has(n, "arm64") &&
         (endsWith(n, ".zip") || endsWith(n, ".tar.gz"));
}

enum class Pattern { Vulkan, Cpu };

bool matches(const std::string& lowerName, Pattern p) {
  if (p == Pattern::Vulkan) return has(lowerName, "vulkan");
  // Cpu means none of the GPU markers appear: "engine-ubuntu-x64.zip" matches Cpu, while
  // "engine-ubuntu-vulkan-x64.zip" matches only Vulkan.
  return !has(lowerName, "vulkan") && !has(lowerName, "cuda") && !has(lowerName, "rocm") && !has(lowerName, "hip");
}

std::vector<Pattern> preference(const std::string& backend) {
  // Only "cpu" puts Cpu first; every other value, empty or unknown included, gets Vulkan first.
  if (backend == "cpu") return {Pattern::Cpu, Pattern::Vulkan};
  return {Pattern::Vulkan, Pattern::Cpu};  // "cuda" has no Linux build of its own to prefer
}

}  // namespace

std::expected<std::vector<Release>, std::string> decodeReleases(std::string_view body) {
  auto value = decodeJSON(body);
  if (!value) return std::unexpected(value.error());
  // A JSON null body yields an empty list; any other non-array is an error naming the kind found,
  // with "number" covering every remaining kind.
  if (!value->is_array() && !value->is_null())
    return std::unexpected("json: cannot unmarshal " + std::string(value->is_object() ? "object" : value->is_string() ? "string" : value->is_boolean() ? "bool" : "number") +
                           " into Go value of type []main.githubRelease");
  std::vector<Release> out;
  if (value->is_null()) return out;
  for (const auto& item : *value) {
    Release r;
    SortedJson assets;
    JsonReader rel(item, "githubRelease");
    rel.field("tag_name", r.tag);
    rel.field("assets", assets);
    // The reader's error is checked only after both fields have been read.
    if (rel.error()) return std::unexpected(*rel.error());
    // Assets that are neither null nor an array fail the decode; an object is named as such, and
    // any other kind is reported as "value".
    if (!assets.is_null() && !assets.is_array())
      return std::unexpected("json: cannot unmarshal " + std::string(assets.is_object() ? "object" : "value") +
                             " into Go struct field githubRelease.assets of type []main.githubAsset");
    for (const auto& a : assets) {
      ReleaseAsset asset;
      JsonReader ar(a, "githubRelease.assets");
      ar.field("name", asset.name);
      ar.field("browser_download_url", asset.url);
      ar.field("digest", asset.digest);
      // One bad asset fails the whole decode, so no partial list is ever returned.
      if (ar.error()) return std::unexpected(*ar.error());
      r.assets.push_back(std::move(asset));
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// One walk for both platforms: the first release with an acceptable build
// wins; within it the patterns are tried in preference order over the assets
// in their listed order. A "cudart-" archive is never the main choice, and a
// CUDA build brings the release's first runtime companion.
template <typename Acceptable, typename Matches, typename Companion>
std::optional<AssetChoice> walkReleases(const std::vector<Release>& releases, size_t patterns, Acceptable acceptable,
                                        Matches matches, Companion companion) {
  // Releases are taken in the given order, and the first one with any match ends the search, so a
  // later release is consulted only when every earlier one has no match.
  for (const auto& rel : releases) {
    // Pattern is the outer loop, so preference beats listing order: with assets [cpu, vulkan] and
    // Vulkan preferred, the vulkan asset is chosen.
    for (size_t p = 0; p < patterns; ++p) {
      for (const auto& a : rel.assets) {
        std::string n = lower(a.name);
        // acceptable receives both spellings of the name because the plain-name test must see it
        // unchanged.
        if (!acceptable(a.name, n) || startsWith(n, "cudart-") || !matches(n, p)) continue;
        AssetChoice choice{a, std::nullopt};
        if (has(n, "cuda")) {
          for (const auto& c : rel.assets) {
            // The companion comes from the same release; the first one in listing order is used,
            // and runtime stays empty if there is none.
            if (companion(c.name, lower(c.name))) {
              choice.runtime = c;
              break;
            }
          }
        }
        return choice;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<AssetChoice> chooseLinuxAsset(const std::vector<Release>& releases, const std::string& backend) {
  const std::vector<Pattern> patterns = preference(backend);
  return walkReleases(
      releases, patterns.size(), [](const std::string& name, const std::string&) { return linuxX64Archive(name); },
      [&](const std::string& n, size_t p) { return matches(n, patterns[p]); },
      [](const std::string& name, const std::string& n) {
        // A Linux companion must itself be an acceptable Linux x64 archive whose lower-cased name
        // starts with "cudart-" and contains "12".
        return startsWith(n, "cudart-") && linuxX64Archive(name) && has(n, "12");
      });
}

std::optional<AssetChoice> chooseWindowsAsset(const std::vector<Release>& releases, const std::string& backend) {
  std::vector<std::string_view> patterns = {"vulkan-x64", "cpu-x64"};
  // The later assignments replace the default. Example: for "cuda", an asset
  // "engine-win-cuda-12.4-x64.zip" wins over "engine-win-vulkan-x64.zip" and brings the release's
  // Windows cudart companion.
  if (backend == "cuda") patterns = {"cuda-12", "cuda12", "vulkan-x64", "cpu-x64"};
  if (backend == "cpu") patterns = {"cpu-x64", "vulkan-x64"};
  return walkReleases(
      releases, patterns.size(),
      [](const std::string& name, const std::string& n) { return plainName(name) && has(n, "win") && endsWith(n, ".zip"); },
      [&](const std::string& n, size_t p) { return has(n, patterns[p]); },
      [](const std::string& name, const std::string& n) {
        return plainName(name) && startsWith(n, "cudart-") && has(n, "win") && has(n, "x64") && has(n, "12");
      });
}

std::optional<AssetChoice> chooseAsset(const std::vector<Release>& releases, const std::string& backend) {
  // A compile-time constant selects the chooser, so each build uses only its own platform's rules.
  return kWindowsAssets ? chooseWindowsAsset(releases, backend) : chooseLinuxAsset(releases, backend);
}
