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

//! The first release (in the service's order) with an acceptable Linux x64
//! build wins; within it the backend's patterns are tried in preference order
//! ("cuda": vulkan, cpu; "cpu": cpu, vulkan; else vulkan, cpu), assets in
//! their listed order. A "cudart-" archive is never the main choice.
std::optional<AssetChoice> chooseAsset(const std::vector<Release>& releases, const std::string& backend);
