// /api/3d/generate through the real server with the TripoSR stand-in run by
// the system Python.
#include <fstream>
#include <regex>

#include "api/media_fixture.h"

using namespace media_test;

namespace {

// Returns the argument after "--output-dir" in a recorded command line, or "" when the flag is
// absent or is the last element; for example {"run.py", "in.png", "--output-dir",
// "/d/outputs/3d/mesh_1"} gives "/d/outputs/3d/mesh_1".
std::string meshFolderOf(const std::vector<std::string>& args) {
  auto o = std::find(args.begin(), args.end(), "--output-dir");
  return o == args.end() || o + 1 == args.end() ? "" : *(o + 1);
}

// Splices image into the JSON text without escaping, so callers pass only strings with no quote or
// backslash; rest must already be JSON members, e.g. body3D("x", R"("device":"cpu")") gives
// {"image":"x","device":"cpu"}.
std::string body3D(const std::string& image, const std::string& rest = "") {
  return R"({"image":")" + image + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}

}  // namespace

// A path to an earlier result under /outputs/images is handed to run.py as it stands, so the
// temporary folder must stay empty.
TEST(Generate3D, EarlierResultIsUsedInPlace) {
  MediaServer m;
  m.installTripoSR();
  // The file only has to exist under outputs/images for the request to reach "done"; its bytes are
  // not a full picture.
  std::ofstream(m.data("outputs/images/img_1.png")) << "\x89PNG fake";
  auto ev = m.post("/api/3d/generate", body3D("/outputs/images/img_1.png"));
  ASSERT_GE(ev.size(), 2u);
  // ev[0] is the server's own event before inference; ev[1] is the first relayed tool line, which
  // lands at 25 + 8·1 = 33 under the progress rule checked at the end of
  // MeshSearchProgressAndFailures.
  EXPECT_EQ(ev[0].data["percent"], 15);
  EXPECT_EQ(ev[0].data["message"], "running TripoSR inference…");
  EXPECT_EQ(ev[1].data["percent"], 33);
  ASSERT_EQ(ev.back().name, "done") << ev.back().data.dump();

  auto args = m.tripoArgs();
  std::string folder = meshFolderOf(args);
  // The output folder is named mesh_ plus a 13-digit number, created under outputs/3d.
  EXPECT_TRUE(std::regex_match(folder, std::regex(".*/outputs/3d/mesh_[0-9]{13}")));
  // With no device, resolution or texture fields, the command line has no --device or
  // --bake-texture, and the resolution defaults to 256.
  EXPECT_EQ(args, (std::vector<std::string>{m.data("engines/triposr/run.py"), m.data("outputs/images/img_1.png"),
                                            "--output-dir", folder, "--mc-resolution", "256", "--model-save-format",
                                            "glb", m.data("engines/triposr")}));  // last: the working folder
  std::string url = ev.back().data["url"];
  // The URL is built from the output folder's last component plus the 0/mesh.glb that run.py
  // writes by default.
  EXPECT_EQ(url, "/outputs/3d/" + std::filesystem::path(folder).filename().string() + "/0/mesh.glb");
  auto mesh = m.server().get(url);
  EXPECT_EQ(mesh.status, 200);
  // Binary glTF files begin with the four bytes "glTF", so this shows the mesh itself was served.
  EXPECT_EQ(mesh.body.substr(0, 4), "glTF");
  // The input was used in place, so nothing was written to the temporary folder.
  EXPECT_TRUE(folderEntries(m.tmpDir()).empty());
}

// The engine check comes before any look at the picture: even a valid data URL gets the install
// message while run.py is absent.
TEST(Generate3D, InputPictureFailures) {
  MediaServer m;
  auto ev = m.post("/api/3d/generate", body3D(kPNGDataURL));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].data["error"], "TripoSR engine is not installed yet. Open Model Store to install TripoSR.");

  m.installTripoSR();
  struct Case {
    std::string image;
    std::string error;  // empty: any text
  };
  // The base64 error reports offset 2 because '$' is the third byte of the payload "ab$d"; the two
  // ".." paths must fail, but their text is not pinned.
  for (const auto& c : {Case{"", "invalid data URL"}, Case{"/artwork/stock_moon.webp", "invalid data URL"},
                        Case{"data:image/png;base64,ab$d", "illegal base64 data at input byte 2"},
                        Case{"/outputs/../models/x.png", ""}, Case{"/outputs/images/../../../etc/passwd", ""}}) {
    SCOPED_TRACE(c.image);
    ev = m.post("/api/3d/generate", body3D(c.image));
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "error");
    if (!c.error.empty()) {
      EXPECT_EQ(ev[0].data["error"], c.error);
    }
  }
  // No case reached run.py, created a mesh folder or left a temporary file behind.
  EXPECT_TRUE(m.tripoArgs().empty());
  EXPECT_TRUE(folderEntries(m.data("outputs/3d")).empty());
  EXPECT_TRUE(folderEntries(m.tmpDir()).empty());
}

// Only the lowercase "cpu" adds --device; "auto", "cuda" and "CPU" add nothing, and a resolution
// of zero or less falls back to 256.
TEST(Generate3D, DeviceResolutionAndTextureSwitches) {
  MediaServer m;
  m.installTripoSR();
  struct Case {
    std::string fields;
    std::vector<std::string> tail;  // after "--model-save-format" "glb"
    std::string resolution;
  };
  for (const auto& c : {Case{R"("device":"auto")", {}, "256"}, Case{R"("device":"cuda","mc_resolution":128)", {}, "128"},
                        Case{R"("device":"CPU","mc_resolution":-3)", {}, "256"},
                        Case{R"("device":"cpu")", {"--device", "cpu"}, "256"},
                        Case{R"("device":"cpu","bake_texture":true)", {"--device", "cpu", "--bake-texture"}, "256"},
                        Case{R"("bake_texture":true)", {"--bake-texture"}, "256"}}) {
    SCOPED_TRACE(c.fields);
    auto ev = m.post("/api/3d/generate", body3D(kPNGDataURL, c.fields));
    ASSERT_EQ(ev.back().name, "done") << ev.back().data.dump();
    auto args = m.tripoArgs();
    // The nine fixed arguments are script, input, --output-dir, folder, --mc-resolution, value,
    // --model-save-format, glb and the working folder, so args[5] is the resolution and anything
    // from index 8 on, after the pop, is the optional tail.
    ASSERT_GE(args.size(), 9u);
    args.pop_back();  // the working folder
    EXPECT_EQ(args[5], c.resolution);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 8, args.end()), c.tail);
    // The picture went through a temporary file, gone by now.
    EXPECT_EQ(std::filesystem::path(args[1]).parent_path(), m.tmpDir());
    // A data URL is written to a file whose name starts with "triposr_" in TMPDIR, and that file
    // is removed after the run.
    EXPECT_TRUE(std::filesystem::path(args[1]).filename().string().starts_with("triposr_"));
    EXPECT_TRUE(folderEntries(m.tmpDir()).empty());
  }
  // A string where a number is expected fails decoding, so the reply is a plain 400 rather than an
  // event stream.
  auto r = m.server().post("/api/3d/generate", R"({"mc_resolution":"high"})");
  EXPECT_EQ(r.status, 400);
}

// fake_control.json tells run.py which files to write or how to exit; each case pins which mesh
// the server picks, or the error it reports.
TEST(Generate3D, MeshSearchProgressAndFailures) {
  MediaServer m;
  m.installTripoSR();
  struct Case {
    std::string control;
    std::string want;  // suffix of the URL, or the error text
    bool ok;
  };
  // "MODEL.GLB" in capitals is not taken as a mesh, so that run counts as producing none; a
  // nonzero exit is reported with its status.
  for (const auto& c : {Case{R"({"write":["model.glb","model.obj"]})", "/model.obj", true},
                        Case{R"({"write":["a/model.obj","b/model.glb"]})", "/b/model.glb", true},
                        Case{R"({"format":"obj"})", "/0/mesh.obj", true},
                        Case{R"({"write":["MODEL.GLB","notes.txt"]})", "TripoSR finished without producing a GLB/OBJ file", false},
                        Case{R"({"exit":3})", "TripoSR failed: exit status 3", false}}) {
    SCOPED_TRACE(c.control);
    m.tripoControl(c.control);
    auto ev = m.post("/api/3d/generate", body3D(kPNGDataURL));
    ASSERT_FALSE(ev.empty());
    if (c.ok) {
      ASSERT_EQ(ev.back().name, "done") << ev.back().data.dump();
      EXPECT_TRUE(ev.back().data["url"].get<std::string>().ends_with(c.want));
      // Whichever file is chosen, the URL stays inside the run's own mesh_ folder.
      EXPECT_TRUE(ev.back().data["url"].get<std::string>().starts_with("/outputs/3d/mesh_"));
    } else {
      EXPECT_EQ(ev.back().name, "error");
      EXPECT_EQ(ev.back().data["error"], c.want);
    }
    // The temporary input file is removed on the error paths too.
    EXPECT_TRUE(folderEntries(m.tmpDir()).empty());
  }

  // 1 own event, then "Initializing", 12 lines and "Exporting": from the 9th line on, 97.
  m.tripoControl(R"({"lines":12})");
  auto ev = m.post("/api/3d/generate", body3D(kPNGDataURL));
  // One own event, 14 relayed lines and the final "done".
  ASSERT_EQ(ev.size(), 1u + 14u + 1u);
  // The percentage is 25 + 8·i capped at 97: i=1 gives 33, i=8 gives 89, and i=9 reaches 97 and
  // stays there.
  for (size_t i = 1; i <= 14; ++i) EXPECT_EQ(ev[i].data["percent"].get<int>(), i >= 9 ? 97 : int(25 + 8 * i));
}
