#pragma once
// The releases API's answer and the choice of the engine archive in it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ReleaseAsset {
  std::string name;
  std::string url;     //!< browser_download_url
  std::string digest;  //!< "sha256:<hex>" when the service gives one
};

struct Release {
  std::string tag;
  std::vector<ReleaseAsset> assets;
};

struct AssetChoice {
  ReleaseAsset main;
  std::optional<ReleaseAsset> runtime;  //!< the CUDA runtime companion, if any
};

//! Reads the releases API's array; anything else is the decoder's message.
[[nodiscard]] std::expected<std::vector<Release>, std::string> decodeReleases(std::string_view body);

//! The build platform's rules: Windows x64 archives on Windows, Linux x64
//! archives elsewhere.
std::optional<AssetChoice> chooseAsset(const std::vector<Release>& releases, const std::string& backend);

//! The first release (in the service's order) with an acceptable Linux x64
//! build wins; within it the backend's patterns are tried in preference order
//! ("cuda": vulkan, cpu; "cpu": cpu, vulkan; else vulkan, cpu), assets in
//! their listed order. A "cudart-" archive is never the main choice.
std::optional<AssetChoice> chooseLinuxAsset(const std::vector<Release>& releases, const std::string& backend);

//! The same walk over Windows x64 ".zip" archives (lower-cased name contains
//! "win"), with the patterns "cuda-12", "cuda12", "vulkan-x64", "cpu-x64"
//! ("cuda"), "cpu-x64", "vulkan-x64" ("cpu"), else "vulkan-x64", "cpu-x64";
//! a CUDA build brings the release's "cudart-" archive for Windows x64 CUDA 12.
std::optional<AssetChoice> chooseWindowsAsset(const std::vector<Release>& releases, const std::string& backend);

#ifdef _WIN32
inline constexpr bool kWindowsAssets = true;
#else
inline constexpr bool kWindowsAssets = false;
#endif
//! The platform named in "no matching <platform> x64 asset found …".
inline constexpr const char* kAssetPlatform = kWindowsAssets ? "Windows" : "Linux";
