/*
 * Tests unzipArchive on tar.gz and zip archives built by makeArchive. It checks that folders,
 * files, modes and symlinks are recreated, that entries which would land outside the destination
 * are skipped, and that unreadable archives fail.
 */
#include "engines/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/fixture_archives.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using Kind = ArchiveEntry::Kind;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Only the permission and set-id bits are kept, so the set-id check below can see them.
  return st.st_mode & 07777;
}

}  // namespace

TEST(UnzipArchive, KeepsTreeModesAndLinkChainsInBothFormats) {
  // Both formats run the same checks, each in a fresh TempDir.
  for (auto format : {ArchiveFormat::TarGz, ArchiveFormat::Zip}) {
    SCOPED_TRACE(format == ArchiveFormat::Zip ? "zip" : "tar.gz");
    TempDir tmp;
    std::string archive = tmp.write("a.bin", makeArchive(format, {
        {"llama-b1/", "", 0755, Kind::Dir},
        {"llama-b1/llama-server", "#!/bin/sh\necho hi\n", 0755},
        {"llama-b1/libllama.so.0.0.1", "lib", 0644},
        {"llama-b1/libllama.so.0", "", 0777, Kind::Symlink, "libllama.so.0.0.1"},
        {"llama-b1/libllama.so", "", 0777, Kind::Symlink, "libllama.so.0"},
        {"llama-b1/suid", "x", 04755},
        {"llama-b1/deep/er/file.txt", "deep", 0600},
    }));
    std::string dest = tmp.path() + "/engine";
    ASSERT_TRUE(unzipArchive(archive, dest));
    EXPECT_EQ(modeOf(dest + "/llama-b1/llama-server"), 0755);
    EXPECT_EQ(modeOf(dest + "/llama-b1/libllama.so.0.0.1"), 0644);
    EXPECT_EQ(modeOf(dest + "/llama-b1/deep/er/file.txt"), 0600);
    EXPECT_EQ(modeOf(dest + "/llama-b1/suid"), 0755) << "set-id bits are dropped";
    // Reading through the two-link chain reaches the library content, while the first link keeps
    // its target text as written.
    EXPECT_EQ(slurp(dest + "/llama-b1/libllama.so"), "lib");
    EXPECT_EQ(fs::read_symlink(dest + "/llama-b1/libllama.so"), "libllama.so.0");

    // A reinstall unpacks over the earlier files, links included.
    ASSERT_TRUE(unzipArchive(archive, dest));
    EXPECT_EQ(slurp(dest + "/llama-b1/libllama.so"), "lib");
  }
}

TEST(UnzipArchive, SkipsEverythingThatWouldReachOutside) {
  TempDir tmp;
  std::string archive = tmp.write("evil.tar.gz", makeArchive(ArchiveFormat::TarGz, {
      {"../climb.txt", "x"},
      {"a/../../climb2.txt", "x"},
      {"/abs.txt", "inside after all"},
      {"up", "", 0777, Kind::Symlink, "../.."},
      {"abs", "", 0777, Kind::Symlink, "/etc"},
      {"here", "", 0777, Kind::Symlink, "."},
      {"here/here/here/through.txt", "x"},
      {"sneak", "", 0777, Kind::Symlink, "here/here/.."},  // lexically inside, physically one up
      {"victim", "", 0644, Kind::Hardlink, "../outside.txt"},
      {"ok.txt", "fine"},
      {"ok-link", "", 0644, Kind::Hardlink, "ok.txt"},
  }));
  tmp.write("outside.txt", "precious");
  std::string dest = tmp.path() + "/engines/llama";
  ASSERT_TRUE(unzipArchive(archive, dest));

  // Entries that climb with ".." are dropped, while a leading slash is stripped so /abs.txt lands
  // inside.
  EXPECT_FALSE(fs::exists(tmp.path() + "/engines/climb.txt"));
  EXPECT_FALSE(fs::exists(tmp.path() + "/climb2.txt"));
  EXPECT_EQ(slurp(dest + "/abs.txt"), "inside after all");
  // Links that point above the destination or to an absolute path are not created.
  EXPECT_FALSE(fs::is_symlink(dest + "/up"));
  EXPECT_FALSE(fs::is_symlink(dest + "/abs"));
  EXPECT_FALSE(fs::exists(dest + "/through.txt")) << "no entry is written through a link";
  // Through the self-link, here/here/.. would reach the parent; stored as "here", the link no
  // longer climbs.
  EXPECT_EQ(fs::read_symlink(dest + "/sneak"), "here") << "link text is stored in its canonical form";
  // A hard link to a file outside is skipped and that file stays untouched, while one to an entry
  // inside gets its content.
  EXPECT_FALSE(fs::exists(dest + "/victim"));
  EXPECT_EQ(slurp(tmp.path() + "/outside.txt"), "precious");
  EXPECT_EQ(slurp(dest + "/ok-link"), "fine");
}

TEST(UnzipArchive, UnreadableArchiveIsAnError) {
  TempDir tmp;
  auto missing = unzipArchive(tmp.path() + "/none.zip", tmp.path() + "/out");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("none.zip"), std::string::npos);
  // 4096 bytes of one repeated letter form no readable archive, so this fails as well.
  auto garbage = unzipArchive(tmp.write("g.zip", std::string(4096, 'g')), tmp.path() + "/out");
  EXPECT_FALSE(garbage);
}
