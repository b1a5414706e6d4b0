// /api/video/generate: a short clip from a prompt with sd-cli's video mode
// (Wan2.1 frames), joined into an MP4 by ffmpeg when it is on the PATH.
#include <string>
#include <vector>

#include "engines/catalog.h"
#include "engines/engine_manager.h"
#include "media/generation.h"
#include "media/output_files.h"
#include "platform/child_process.h"
#include "platform/folders.h"
#include "platform/look_path.h"
#include "platform/paths.h"

namespace {

// Zero or negative Width, Height, Frames, FPS and Steps become 832, 480, 33, 8 and 20 in prepare;
// CfgScale and FlowShift are passed as given, 0 becoming "0.00" and "0.0".
struct VideoGenerateRequest {
  std::string Prompt;
  int Width = 0;
  int Height = 0;
  int Frames = 0;
  int FPS = 0;
  int Steps = 0;
  double CfgScale = 0;
  double FlowShift = 0;
  bool LowVRAM = false;
};

// Runs ffmpeg over the frames. It is not bound to the request: a clip whose
// frames are done is finished even when nobody waits for it. Its output is
// discarded so it cannot stall on a pipe.
bool encodeClip(int fps, const std::string& pattern, const std::string& clip) {
  // Returns false when ffmpeg is not on the PATH, cannot start, or ends other than with code 0;
  // finish then sends an empty mp4_url.
  std::string ffmpeg = lookPath("ffmpeg");
  if (ffmpeg.empty()) return false;
  SpawnOptions opts;
  // -y overwrites an existing clip without asking.
  opts.argv = {ffmpeg, "-y", "-framerate", std::to_string(fps), "-i", pattern, "-c:v", "libx264",
               "-pix_fmt", "yuv420p", clip};
  auto child = ChildProcess::spawn(opts);
  if (!child) return false;
  ExitStatus status = child->wait();
  return status.exited && status.code == 0;
}

class VideoGeneration : public Generation {
 public:
  explicit VideoGeneration(const EngineManager& m) : m_manager(m) {}

  void decode(JsonReader& r) override {
    r.field("prompt", m_in.Prompt);
    r.field("width", m_in.Width);
    r.field("height", m_in.Height);
    r.field("frames", m_in.Frames);
    r.field("fps", m_in.FPS);
    r.field("steps", m_in.Steps);
    r.field("cfg_scale", m_in.CfgScale);
    r.field("flow_shift", m_in.FlowShift);
    r.field("low_vram", m_in.LowVRAM);
  }

  // Both checks return before the output folder is created, so a refused request leaves nothing on
  // disk.
  std::expected<ToolLaunch, std::string> prepare() override {
    std::string sdcli = m_manager.FindSDCLI();
    if (sdcli.empty()) return std::unexpected("stable-diffusion.cpp (sd-cli) is not installed. Install it in Model Store.");
    if (auto missing = firstMissingModelFile(m_manager, kWanVideoModel); !missing.empty())
      return std::unexpected("Missing Wan2.1 file (" + missing + "). Download Wan2.1 T2V 1.3B in Model Store.");

    if (m_in.Width <= 0) m_in.Width = 832;
    if (m_in.Height <= 0) m_in.Height = 480;
    if (m_in.Frames <= 0) m_in.Frames = 33;
    if (m_in.FPS <= 0) m_in.FPS = 8;
    if (m_in.Steps <= 0) m_in.Steps = 20;

    // m_name is both the folder name and part of every URL that finish builds.
    m_name = "vid_" + std::to_string(nowMillis());
    m_folder = joinPath(m_manager.Outputs, "videos", m_name);
    makeDirs(m_folder);
    // The same pattern names sd-cli's output and ffmpeg's input, and its "frame_" … ".png" shape
    // is what finish lists.
    m_pattern = joinPath(m_folder, "frame_%03d.png");

    // Catalog order: diffusion weights, text encoder, VAE.
    auto files = modelFilePaths(m_manager, kWanVideoModel);
    ToolLaunch launch;
    // Catalog files 2 and 1 go to --vae and --t5xxl, following the catalog order noted above
    // rather than argument order.
    launch.argv = {sdcli,
                   "-M", "vid_gen",
                   "--diffusion-model", files[0],
                   "--vae", files[2],
                   "--t5xxl", files[1],
                   "-p", m_in.Prompt,
                   "-W", std::to_string(m_in.Width),
                   "-H", std::to_string(m_in.Height),
                   "--video-frames", std::to_string(m_in.Frames),
                   "--fps", std::to_string(m_in.FPS),
                   "--steps", std::to_string(m_in.Steps),
                   "--cfg-scale", formatFixed(m_in.CfgScale, 2),
                   "--sampling-method", "euler",
                   "--flow-shift", formatFixed(m_in.FlowShift, 1),
                   "-o", m_pattern};
    if (m_in.LowVRAM) launch.argv.insert(launch.argv.end(), {"--diffusion-fa", "--vae-tiling"});
    // No announcement is set, so the first percent comes from the relay: 13, 16, … 88, then 91,
    // reached on the 27th line.
    launch.scale = {10, 90, 3};
    launch.failurePrefix = "Wan2.1 generation failed: ";
    return launch;
  }

  std::expected<Json, std::string> finish(double) override {
    std::string base = "/outputs/videos/" + m_name + "/";
    Json frames = nullptr;
    // Frames are listed in byte order, which matches frame order while numbers stay below 1000
    // thanks to the three-digit padding.
    for (const auto& path : listMatching(m_folder, "frame_", ".png")) frames.push_back(base + baseName(path));
    std::string mp4;
    // When no frame file is listed, the null check skips ffmpeg; otherwise encoding blocks this
    // request until ffmpeg ends, and any failure only leaves mp4_url empty.
    if (!frames.is_null() && encodeClip(m_in.FPS, m_pattern, joinPath(m_folder, "clip.mp4"))) mp4 = base + "clip.mp4";
    Json done;
    done["mp4_url"] = mp4;
    done["frames"] = frames;
    return done;
  }

 private:
  const EngineManager& m_manager;
  VideoGenerateRequest m_in;
  std::string m_name, m_folder, m_pattern;
};

}  // namespace

void EngineManager::HandleVideoGenerate(Request& req, ResponseWriter& w) {
  // Each request gets its own VideoGeneration, which holds the names finish needs.
  VideoGeneration generation(*this);
  serveGeneration(req, w, "VideoGenerateRequest", generation);
}
