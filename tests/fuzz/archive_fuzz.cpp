// Engine archives unpacked into a folder several levels below a scratch root:
// afterwards nothing may exist outside the engine folder, and every symbolic
// link inside it must resolve inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engines/archive.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {
fs::path g_root, g_level, g_dest, g_archive;

bool within(const fs::path& p, const fs::path& folder) {
  auto rel = p.lexically_normal().lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tovel-fuzz-archive-XXXXXX";
  FUZZ_CHECK(::mkdtemp(tmpl) != nullptr);
  g_root = tmpl;
  g_level = g_root / "a" / "b" / "c";
  fs::create_directories(g_level);
  g_dest = g_level / "engine";
  g_archive = g_root / "input.bin";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream f(g_archive, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)unzipArchive(g_archive.string(), g_dest.string());

  // Only the chain down to the engine folder and the input may exist outside.
  for (const auto& e : fs::recursive_directory_iterator(g_root)) {
    const fs::path& p = e.path();
    if (within(p, g_dest) || p == g_dest) continue;
    bool expected = p == g_archive || p == g_root / "a" || p == g_root / "a" / "b" || p == g_level;
    if (!expected) fuzzFail("entry outside the engine folder: " + p.string());
    FUZZ_CHECK(p == g_archive || (fs::is_directory(fs::symlink_status(p))));
  }
  if (fs::exists(fs::symlink_status(g_dest))) {
    FUZZ_CHECK(fs::is_directory(fs::symlink_status(g_dest)));
    for (const auto& e : fs::recursive_directory_iterator(g_dest)) {
      if (!e.is_symlink()) continue;
      fs::path target = fs::read_symlink(e.path());
      FUZZ_CHECK(target.is_relative());
      fs::path resolved = (e.path().parent_path() / target).lexically_normal();
      if (!(within(resolved, g_dest) || resolved == g_dest)) fuzzFail("link leaves the engine folder: " + e.path().string());
    }
  }
  std::error_code ec;
  fs::remove_all(g_dest, ec);
  return 0;
}
