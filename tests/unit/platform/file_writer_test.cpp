/*
 * Tests FileWriter::open in its three modes, the permissions and error texts it gives, a second
 * close, and makeDirs creating nested folders. Each case works in a fresh TempDir, and readAll and
 * permBits check contents and mode bits on disk afterwards.
 */
#include "platform/file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/folders.h"
#include "support/test_server.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned permBits(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits plus setuid, setgid and sticky, dropping the file-type bits.
  return st.st_mode & 07777;
}

TEST(FileWriter, ModesOnAnExistingFile) {
  struct Case {
    FileWriter::Mode mode;
    bool opens;
    std::string after;
  };
  // On an existing file CreateNewPrivate refuses and leaves "old", Truncate replaces it with
  // "new", and Append adds to give "oldnew".
  for (const auto& c : {Case{FileWriter::Mode::CreateNewPrivate, false, "old"},
                        Case{FileWriter::Mode::Truncate, true, "new"}, Case{FileWriter::Mode::Append, true, "oldnew"}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TempDir t;
    std::string path = t.write("f", "old");
    auto file = FileWriter::open(path, c.mode);
    ASSERT_EQ(file.has_value(), c.opens);
    if (file) {
      ASSERT_TRUE(file->write("new"));
      ASSERT_TRUE(file->close());
    } else {
      EXPECT_TRUE(file.error().alreadyExists);
      EXPECT_EQ(file.error().text, "open " + path + ": File exists");
    }
    EXPECT_EQ(readAll(path), c.after);
  }
}

TEST(FileWriter, NewPrivateFileAndOpenFailure) {
  TempDir t;
  ::mode_t old = ::umask(0);
  auto made = FileWriter::open(t.path() + "/secret", FileWriter::Mode::CreateNewPrivate);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().text;
  ASSERT_TRUE(made->close());
  EXPECT_EQ(permBits(t.path() + "/secret"), 0600u);
  EXPECT_FALSE(made->close()) << "a second close must not reach another file's handle";

  std::string missing = t.path() + "/no/such/f";
  // A missing parent folder fails without alreadyExists, so callers can tell it apart from a file
  // that is already there.
  auto failed = FileWriter::open(missing, FileWriter::Mode::Truncate);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().alreadyExists);
  EXPECT_EQ(failed.error().text, "open " + missing + ": No such file or directory");
}

TEST(MakeDirs, CreatesParentsWith0755AndReportsAFileInTheWay) {
  TempDir t;
  ::mode_t old = ::umask(0);
  // Every missing level is created, and a second call on the existing tree still returns true.
  EXPECT_TRUE(makeDirs(t.path() + "/a/b/c"));
  EXPECT_TRUE(makeDirs(t.path() + "/a/b/c"));  // already there
  ::umask(old);
  for (const char* dir : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(permBits(t.path() + dir), 0755u) << dir;

  t.write("file", "x");
  // A regular file in the path makes makeDirs fail without creating anything under it.
  EXPECT_FALSE(makeDirs(t.path() + "/file/sub"));
  EXPECT_FALSE(std::filesystem::exists(t.path() + "/file/sub"));
}

}  // namespace
