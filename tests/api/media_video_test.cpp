// /api/video/generate through the real server with the sd-cli stand-in and
// the real ffmpeg.
#include <regex>

#include "api/media_fixture.h"
#include "platform/child_process.h"

using namespace media_test;

namespace {

// The three Wan2.1 files the video route needs.
const std::initializer_list<const char*> kWan = {"Wan2.1-T2V-1.3B-Q4_K_S.gguf", "umt5-xxl-encoder-Q4_K_M.gguf",
                                                 "wan_2.1_vae.safetensors"};

// The -o argument is a frame pattern; its parent folder is the run's output folder.
std::string videoFolderOf(const std::vector<std::string>& args) {
  auto o = std::find(args.begin(), args.end(), "-o");
  return o == args.end() || o + 1 == args.end() ? "" : std::filesystem::path(*(o + 1)).parent_path().string();
}

// Runs ffprobe on the first video stream and returns "codec,width,height,frames\n", or the spawn
// error text; it reads stdout to EOF before wait so the pipe cannot fill.
std::string ffprobe(const std::string& file) {
  SpawnOptions so;
  so.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
             "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", file};
  so.out = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(so);
  if (!child) return child.error();
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = child->stdoutPipe().read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  child->wait();
  return out;
}

}  // namespace

// Defaults are 832x480, 33 frames, 8 fps, 20 steps, cfg 0.00 and flow shift 0.0; "@noframes" makes
// the tool write no frames.
TEST(VideoGenerate, DefaultArgumentsAndNoFrames) {
  MediaServer m;
  m.installSDCLI();
  m.addModels(kWan);
  auto ev = m.post("/api/video/generate", R"({"prompt":"@noframes waves"})");
  ASSERT_FALSE(ev.empty());
  // No event of our own before the tool speaks.
  EXPECT_EQ(ev[0].name, "progress");
  EXPECT_EQ(ev[0].data["percent"], 13);
  EXPECT_EQ(ev[0].data["message"], "[INFO ] stable-diffusion.cpp stand-in, 832x480 video");
  ASSERT_EQ(ev.back().name, "done");
  // With no frames, "frames" is null rather than an empty list, and no clip is made.
  EXPECT_EQ(ev.back().data.dump(), R"({"frames":null,"mp4_url":""})");

  auto args = m.sdArgs();
  std::string folder = videoFolderOf(args);
  EXPECT_TRUE(std::regex_match(folder, std::regex(".*/outputs/videos/vid_[0-9]{13}")));
  auto model = [&](const char* f) { return m.data(std::string("models/") + f); };
  EXPECT_EQ(args, (std::vector<std::string>{"-M", "vid_gen", "--diffusion-model", model("Wan2.1-T2V-1.3B-Q4_K_S.gguf"),
                                            "--vae", model("wan_2.1_vae.safetensors"), "--t5xxl",
                                            model("umt5-xxl-encoder-Q4_K_M.gguf"), "-p", "@noframes waves", "-W",
                                            "832", "-H", "480", "--video-frames", "33", "--fps", "8", "--steps", "20",
                                            "--cfg-scale", "0.00", "--sampling-method", "euler", "--flow-shift",
                                            "0.0", "-o", folder + "/frame_%03d.png"}));
  // The output folder is created even though it stays empty.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(VideoGenerate, FramesInOrderAndARealClip) {
  MediaServer m;
  m.installSDCLI();
  m.addModels(kWan);
  auto ev = m.post("/api/video/generate", R"({"prompt":"@lines=30 sea","width":64,"height":48,"frames":12,"fps":4,
      "steps":1,"cfg_scale":6,"flow_shift":8,"low_vram":true})");
  ASSERT_EQ(ev.back().name, "done") << ev.back().data.dump();

  auto args = m.sdArgs();
  // 28 base arguments plus --diffusion-fa and --vae-tiling, which low_vram adds; indices 19, 21
  // and 25 hold steps, cfg (two decimals) and flow shift (one decimal).
  ASSERT_EQ(args.size(), 30u);
  EXPECT_EQ(args[19], "1");
  EXPECT_EQ(args[21], "6.00");
  EXPECT_EQ(args[25], "8.0");
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"-o", videoFolderOf(args) + "/frame_%03d.png", "--diffusion-fa", "--vae-tiling"}));

  // Header + 30 lines + closing line; from the 27th line on the meter stays at 91.
  ASSERT_EQ(ev.size(), 32u + 1u);
  // No own event comes first; the percentage is 13 + 3·i capped at 91: i=0 gives 13, i=25 gives
  // 88, and from i=26 it stays at 91.
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(ev[i].data["percent"].get<int>(), i >= 26 ? 91 : int(13 + 3 * i));

  std::string base = "/outputs/videos/" + std::filesystem::path(videoFolderOf(args)).filename().string() + "/";
  const auto& done = ev.back().data;
  // Frames are listed in order as frame_001.png through frame_012.png.
  ASSERT_EQ(done["frames"].size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%03zu.png", i + 1);
    EXPECT_EQ(done["frames"][i], base + name);
  }
  EXPECT_EQ(done["mp4_url"], base + "clip.mp4");
  // substr(8) drops "/outputs" so the rest joins data("outputs"); the clip must be H.264 at 64x48
  // with all 12 frames.
  EXPECT_EQ(ffprobe(m.data("outputs" + done["mp4_url"].get<std::string>().substr(8))), "h264,64,48,12\n");
}

TEST(VideoGenerate, WithoutAWorkingEncoderOnlyFramesAreReturned) {
  // A PATH without ffmpeg.
  TempDir emptyBin;
  // PATH points at an empty folder, so ffmpeg cannot be found, yet the frames are still returned.
  MediaServer m(emptyBin.path());
  m.installSDCLI();
  m.addModels(kWan);
  auto ev = m.post("/api/video/generate", R"({"prompt":"x","width":64,"height":48,"frames":3})");
  ASSERT_EQ(ev.back().name, "done");
  EXPECT_EQ(ev.back().data["mp4_url"], "");
  EXPECT_EQ(ev.back().data["frames"].size(), 3u);

  // ffmpeg present but failing (frames of odd width for H.264): the same.
  MediaServer real;
  real.installSDCLI();
  real.addModels(kWan);
  ev = real.post("/api/video/generate", R"({"prompt":"@odd","width":64,"height":48,"frames":3})");
  ASSERT_EQ(ev.back().name, "done");
  EXPECT_EQ(ev.back().data["mp4_url"], "");
  EXPECT_EQ(ev.back().data["frames"].size(), 3u);
}

// The video route's install message differs from the image route's; each missing Wan2.1 file is
// named, and present files are removed after each case.
TEST(VideoGenerate, MissingEngineModelOrFailingTool) {
  MediaServer m;
  auto ev = m.post("/api/video/generate", R"({"prompt":"x"})");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].data["error"], "stable-diffusion.cpp (sd-cli) is not installed. Install it in Model Store.");

  m.installSDCLI();
  struct Case {
    std::vector<const char*> present;
    std::string missing;
  };
  for (const auto& c : {Case{{}, "Wan2.1-T2V-1.3B-Q4_K_S.gguf"},
                        Case{{"Wan2.1-T2V-1.3B-Q4_K_S.gguf", "umt5-xxl-encoder-Q4_K_M.gguf"}, "wan_2.1_vae.safetensors"},
                        Case{{"Wan2.1-T2V-1.3B-Q4_K_S.gguf", "wan_2.1_vae.safetensors"}, "umt5-xxl-encoder-Q4_K_M.gguf"}}) {
    SCOPED_TRACE(c.missing);
    for (const char* f : c.present) m.addModels({f});
    ev = m.post("/api/video/generate", R"({"prompt":"x"})");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "error");
    EXPECT_EQ(ev[0].data["error"], "Missing Wan2.1 file (" + c.missing + "). Download Wan2.1 T2V 1.3B in Model Store.");
    for (const char* f : c.present) std::filesystem::remove(m.data(std::string("models/") + f));
  }
  // None of the error cases ran sd-cli or created an output folder.
  EXPECT_TRUE(m.sdArgs().empty());
  EXPECT_TRUE(folderEntries(m.data("outputs/videos")).empty());

  m.addModels(kWan);
  ev = m.post("/api/video/generate", R"({"prompt":"@fail"})");
  EXPECT_EQ(ev.back().name, "error");
  // A nonzero exit is reported with the Wan2.1 prefix and its status.
  EXPECT_EQ(ev.back().data["error"], "Wan2.1 generation failed: exit status 3");

  auto r = m.server().post("/api/video/generate", R"({"frames":1.5})");
  EXPECT_EQ(r.status, 400);
  // A fractional frame count fails decoding, and the 400 names the field.
  EXPECT_NE(r.body.find("VideoGenerateRequest.frames"), std::string::npos) << r.body;
}
