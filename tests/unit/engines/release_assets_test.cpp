/*
 * Tests how a release asset is chosen from a list of releases for a requested backend. chooseAsset
 * accepts Linux builds and chooseWindowsAsset accepts Windows .zip builds. Both walk the releases
 * in the given order and return the main archive, plus a matching cudart runtime when one belongs
 * to a chosen cuda build. decodeReleases turns the releases API JSON into Release values and
 * reports failures with the decoder's exact message text.
 */
#include "engines/release_assets.h"

#include <gtest/gtest.h>

namespace {

// Builds a Release tagged "b1" with one asset per name. Each asset's URL is formed by prefixing
// its name, and its digest is left empty, so only the names drive the choice.
Release release(std::vector<std::string> names) {
  Release r{"b1", {}};
  for (auto& n : names) r.assets.push_back({n, "https://dl/" + n, ""});
  return r;
}

}  // namespace

TEST(ReleaseAssets, ChoiceFollowsBackendReleaseOrderAndNameRules) {
  const std::string vulkan = "llama-b2-bin-ubuntu-vulkan-x64.tar.gz";
  const std::string cpu = "llama-b2-bin-ubuntu-x64.tar.gz";
  // Every name here is refused by chooseAsset for the reason given beside it, so a release holding
  // only these yields nothing.
  const std::vector<std::string> noise = {
      "llama-b2-bin-win-vulkan-x64.zip",         // Windows build
      "llama-b2-bin-ubuntu-arm64.tar.gz",        // wrong architecture
      "llama-b2-bin-ubuntu-x64.tar.xz",          // archive we do not unpack
      "llama-b2-bin-ubuntu-rocm-x64.tar.gz",     // neither pattern
      "cudart-llama-bin-linux-vulkan-x64.zip",   // a runtime, never the main archive
      "llama-b2-xcframework.zip",
  };
  struct Case {
    std::string backend;
    std::vector<Release> releases;
    std::string want;  // empty: none
  };
  std::vector<std::string> both = noise;
  both.push_back(cpu);
  both.push_back(vulkan);
  // Preference runs from the requested backend down. "cuda" with no cuda build falls back to
  // vulkan, then to cpu, and an empty backend behaves like vulkan. The sd- name shows a second
  // accepted pattern (Linux-Ubuntu, x86_64, .zip) that is taken even for cpu when it is the only
  // build. Names carrying "../" or a folder part are refused, and an empty release list gives
  // nothing.
  const std::vector<Case> cases = {
      {"cpu", {release(both)}, cpu},
      {"vulkan", {release(both)}, vulkan},
      {"", {release(both)}, vulkan},
      {"cuda", {release(both)}, vulkan},
      {"cuda", {release({cpu})}, cpu},
      // The first release with any acceptable build wins over a later, more
      // preferred one; a release with none is passed over.
      {"vulkan", {release(noise), release({cpu}), release({vulkan})}, cpu},
      {"cpu", {release({"sd-master-abc-bin-Linux-Ubuntu-24.04-x86_64-vulkan.zip"})},
       "sd-master-abc-bin-Linux-Ubuntu-24.04-x86_64-vulkan.zip"},
      {"cpu", {release(noise)}, ""},
      {"cpu", {release({"../llama-ubuntu-x64.zip", "a/llama-ubuntu-x64.zip"})}, ""},
      {"cpu", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend + " → " + c.want);
    auto got = chooseAsset(c.releases, c.backend);
    if (c.want.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, that is when got
      // holds a value, so dereferencing it here is reached only in that case.
      EXPECT_FALSE(got) << got->main.name;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->main.name, c.want);
      // None of these backends has a cudart runtime in the release, so no companion is attached.
      EXPECT_FALSE(got->runtime);
    }
  }
}

TEST(ReleaseAssets, CudaBuildBringsItsRuntimeCompanion) {
  // The release mixes a cuda 11.7 Linux runtime, a Windows runtime and a cuda 12.4 Linux runtime
  // around the cuda-12 main build. The expected pairing is the Linux 12.4 runtime, so the
  // companion must follow the main build's platform and cuda-12 marker rather than being the first
  // cudart name in the list.
  auto got = chooseAsset({release({"cudart-llama-bin-ubuntu-cuda-11.7-x64.tar.gz", "llama-b3-bin-ubuntu-vulkan-cuda-12-x64.tar.gz",
                                   "cudart-llama-bin-win-cuda-12.4-x64.zip", "cudart-llama-bin-ubuntu-cuda-12.4-x64.tar.gz"})},
                         "cuda");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->main.name, "llama-b3-bin-ubuntu-vulkan-cuda-12-x64.tar.gz");
  ASSERT_TRUE(got->runtime);
  EXPECT_EQ(got->runtime->name, "cudart-llama-bin-ubuntu-cuda-12.4-x64.tar.gz");
}

TEST(ReleaseAssets, DecodesReleasesAndReportsTheDecodersMessage) {
  // The second release has no "assets" key and decodes with an empty asset list. The digest string
  // is kept as written, prefix included.
  auto ok = decodeReleases(R"([{"tag_name":"b1","assets":[{"name":"a.zip","browser_download_url":"u",
      "digest":"sha256:ab","size":3}]},{"tag_name":"b0"}])");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].assets[0].digest, "sha256:ab");
  EXPECT_TRUE((*ok)[1].assets.empty());

  struct Case {
    const char* body;
    const char* error;
  };
  // A rate-limit object where an array is expected, a numeric tag_name, and an empty body each
  // fail with the exact message the decoder gives.
  for (const Case& c : {
           Case{R"({"message":"API rate limit exceeded"})",
                "json: cannot unmarshal object into Go value of type []main.githubRelease"},
           Case{R"([{"tag_name":5}])",
                "json: cannot unmarshal number into Go struct field githubRelease.tag_name of type string"},
           Case{"", "EOF"},
       }) {
    auto got = decodeReleases(c.body);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(ReleaseAssets, WindowsRules) {
  const std::string cuda = "llama-b5-bin-win-cuda-12.4-x64.zip";
  const std::string vulkan = "llama-b5-bin-win-vulkan-x64.zip";
  const std::string cpu = "llama-b5-bin-win-cpu-x64.zip";
  const std::vector<std::string> noise = {
      "cudart-llama-bin-win-cuda-12.4-x64.zip",  // a runtime, though it holds "cuda-12" and "x64"
      "llama-b5-bin-win-vulkan-x64.7z",          // not a .zip
      "llama-b5-bin-ubuntu-vulkan-x64.zip",      // not Windows
      "llama-b5-bin-win-arm64.zip",
  };
  std::vector<std::string> all = noise;
  all.insert(all.end(), {cpu, vulkan, cuda});
  struct Case {
    std::string backend;
    std::vector<Release> releases;
    std::string want, runtime;  // empty: none
  };
  // On Windows the cuda zip is paired with the win cudart zip. A cuda build in a release without a
  // cudart asset is returned with no runtime. "cuda" with no cuda build falls back to vulkan, and
  // the first release with any acceptable build still wins over a later preferred one.
  const std::vector<Case> cases = {
      {"cpu", {release(all)}, cpu, ""},
      {"vulkan", {release(all)}, vulkan, ""},
      {"", {release(all)}, vulkan, ""},
      {"cuda", {release(all)}, cuda, "cudart-llama-bin-win-cuda-12.4-x64.zip"},
      {"cuda", {release({"llama-b5-bin-win-cuda12-x64.zip"})}, "llama-b5-bin-win-cuda12-x64.zip", ""},
      {"cuda", {release({vulkan, cpu})}, vulkan, ""},
      {"vulkan", {release(noise), release({cpu}), release({vulkan})}, cpu, ""},
      {"cpu", {release(noise)}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend + " → " + c.want);
    auto got = chooseWindowsAsset(c.releases, c.backend);
    if (c.want.empty()) {
      // As with Linux, the streamed name is read only when got unexpectedly holds a value.
      EXPECT_FALSE(got) << got->main.name;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->main.name, c.want);
    // An absent runtime is compared as an empty name, so each case checks both presence and
    // identity.
    EXPECT_EQ(got->runtime ? got->runtime->name : "", c.runtime);
  }
}
