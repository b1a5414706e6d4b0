/*
 * Tests the media helpers. decodeBase64 reports the offset of the first bad byte.
 * saveDataURLToTemp writes a data URL's decoded bytes to a new file under TMPDIR.
 * resolveOutputsPath maps "/outputs" URLs into a folder and refuses any that leave it.
 * findLastMesh picks one .glb or .obj file from a tree, and listMatching filters names by prefix
 * and suffix and sorts them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "media/data_url.h"
#include "media/output_files.h"
#include "platform/base64.h"
#include "platform/paths.h"
#include "support/test_server.h"

namespace {
// Reads the whole file in binary mode so bytes such as the \r\n in the PNG signature come back
// unchanged.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(Base64, Decodes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // CR and LF inside the input are skipped. "+/+/" decoding to three high bytes shows that the
  // standard alphabet is used.
  for (const auto& c : {Case{"", ""}, Case{"QQ==", "A"}, Case{"QUI=", "AB"}, Case{"QUJD", "ABC"},
                        Case{"QUJD\r\nREVG\n", "ABCDEF"}, Case{"+/+/", "\xfb\xff\xbf"}}) {
    SCOPED_TRACE(c.in);
    auto r = decodeBase64(c.in);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.out);
  }
}

TEST(Base64, RejectsWithTheOffendingByte) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Offsets from the expected messages: "!" at 2. An incomplete final group in "QUJDQQ" at 4.
  // Excess padding in "Q===" at 1. Data after padding in "QQ==QUJD" at 4. Padding cut short in
  // "QQ=" at 3, the end of the input.
  for (const auto& c : {Case{"QU!D", "illegal base64 data at input byte 2"},
                        Case{"QUJDQQ", "illegal base64 data at input byte 4"},
                        Case{"Q===", "illegal base64 data at input byte 1"},
                        Case{"QQ==QUJD", "illegal base64 data at input byte 4"},
                        Case{"QQ=", "illegal base64 data at input byte 3"}}) {
    SCOPED_TRACE(c.in);
    auto r = decodeBase64(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(SaveDataURLToTemp, WritesDecodedBytesToAFreshFile) {
  TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // The "*" in the pattern is filled with a unique part. Two calls with the same data must give
  // different files that keep the "init_" prefix and ".png" suffix.
  auto a = saveDataURLToTemp("data:image/png;base64,iVBORw0KGgo=", "init_*.png");
  auto b = saveDataURLToTemp("data:image/png;base64,iVBORw0KGgo=", "init_*.png");
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_NE(*a, *b);
  EXPECT_EQ(dirName(*a), tmp.path());
  EXPECT_TRUE(baseName(*a).starts_with("init_"));
  EXPECT_TRUE(a->ends_with(".png"));
  EXPECT_EQ(readAll(*a), std::string("\x89PNG\r\n\x1a\n"));
  { RemoveOnExit gone(*a); }
  EXPECT_FALSE(fileExists(*a));
}

TEST(SaveDataURLToTemp, Failures) {
  struct Case {
    std::string in;
    std::string error;
  };
  // A local output path is refused with its own message. Text without a comma after "data:" is an
  // invalid data URL. The "data:,@@@@" payload, which has no ";base64" marker, is still decoded as
  // base64 and fails at byte 0.
  for (const auto& c : {Case{"/outputs/images/img_1.png", "local output path"}, Case{"", "invalid data URL"},
                        Case{"data:image/png;base64", "invalid data URL"},
                        Case{"data:,@@@@", "illegal base64 data at input byte 0"}}) {
    SCOPED_TRACE(c.in);
    auto r = saveDataURLToTemp(c.in, "x_*.png");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ResolveOutputsPath, StaysInsideTheOutputsFolder) {
  struct Case {
    std::string url;
    std::string path;  // empty: refused
  };
  // Paths are cleaned before the check. "images/../3d" stays inside, while "../models" and
  // "../outputs-old" leave the folder. The latter shares the name prefix, so the test confirms the
  // check compares whole components rather than string prefixes. "//etc/passwd" collapses to a
  // path inside outputs.
  for (const auto& c : {Case{"/outputs/images/img_1.png", "/d/outputs/images/img_1.png"},
                        Case{"/outputs/images/../3d/x.png", "/d/outputs/3d/x.png"},
                        Case{"/outputs/../models/x.png", ""}, Case{"/outputs/images/../../x.png", ""},
                        Case{"/outputs/../outputs-old/x.png", ""}, Case{"/outputs//etc/passwd", "/d/outputs/etc/passwd"}}) {
    SCOPED_TRACE(c.url);
    auto r = resolveOutputsPath("/d/outputs", c.url);
    if (c.path.empty()) {
      EXPECT_FALSE(r.has_value());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.path);
    }
  }
}

TEST(FindLastMesh, LastInDepthFirstByteOrderWins) {
  struct Case {
    std::vector<std::string> files;
    std::string want;  // relative; empty: none
  };
  // Only lower-case ".glb" and ".obj" files count, and a folder named "dir.glb" is not a file.
  // Among matches, the last one met in a depth-first walk with entries in byte order wins. So
  // "model.obj" beats "model.glb", and "z.glb" beats "a/deep/er.obj" because "z" sorts after "a".
  for (const auto& c : {Case{{"model.glb", "model.obj"}, "model.obj"}, Case{{"a/model.obj", "b/model.glb"}, "b/model.glb"},
                        Case{{"b/model.glb", "a/model.obj", "c.txt"}, "b/model.glb"},
                        Case{{"z.glb", "a/deep/er.obj"}, "z.glb"}, Case{{"MODEL.GLB", "mesh.Obj"}, ""},
                        Case{{"dir.glb/readme.txt"}, ""}}) {
    SCOPED_TRACE(c.want);
    TempDir t;
    for (const auto& f : c.files) t.write(f, "x");
    std::string got = findLastMesh(t.path());
    EXPECT_EQ(got, c.want.empty() ? "" : t.path() + "/" + c.want);
  }
}

TEST(ListMatching, SortsFramesByName) {
  TempDir t;
  for (const char* f : {"frame_010.png", "frame_002.png", "frame_001.png", "clip.mp4", "frame_003.jpg"}) t.write(f, "x");
  // "clip.mp4" and "frame_003.jpg" fail the suffix. The rest sort by name, which gives numeric
  // order here only because the numbers are zero-padded to equal width.
  auto got = listMatching(t.path(), "frame_", ".png");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(baseName(got[0]), "frame_001.png");
  EXPECT_EQ(baseName(got[1]), "frame_002.png");
  EXPECT_EQ(baseName(got[2]), "frame_010.png");
}
