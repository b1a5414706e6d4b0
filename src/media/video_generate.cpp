// /api/video/generate: a short clip from a prompt with sd-cli's video mode
// (Wan2.1 frames), joined into an MP4 by ffmpeg when it is on the PATH.
#include <cstdio>
#include <string>
#include <vector>

#include "engines/engine_manager.h"
#include "http/reply.h"
#include "media/output_files.h"
#include "media/tool_run.h"
#include "platform/look_path.h"
#include "platform/paths.h"

namespace {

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

// In the order they are tested.
constexpr const char* kDiffusionFile = "Wan2.1-T2V-1.3B-Q4_K_S.gguf";
constexpr const char* kEncoderFile = "umt5-xxl-encoder-Q4_K_M.gguf";
constexpr const char* kVAEFile = "wan_2.1_vae.safetensors";

std::string fixed(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Runs ffmpeg over the frames. It is not bound to the request: a clip whose
// frames are done is finished even when nobody waits for it. Its output is
// discarded so it cannot stall on a pipe.
bool encodeClip(int fps, const std::string& pattern, const std::string& clip) {
  std::string ffmpeg = lookPath("ffmpeg");
  if (ffmpeg.empty()) return false;
  SpawnOptions opts;
  opts.argv = {ffmpeg, "-y", "-framerate", std::to_string(fps), "-i", pattern, "-c:v", "libx264",
               "-pix_fmt", "yuv420p", clip};
  auto child = ChildProcess::spawn(opts);
  if (!child) return false;
  ExitStatus status = child->wait();
  return status.exited && status.code == 0;
}

}  // namespace

void EngineManager::HandleVideoGenerate(Request& req, ResponseWriter& w) {
  VideoGenerateRequest in;
  auto decoded = decodeRecord(req.body, "VideoGenerateRequest", [&](JsonReader& r) {
    r.field("prompt", in.Prompt);
    r.field("width", in.Width);
    r.field("height", in.Height);
    r.field("frames", in.Frames);
    r.field("fps", in.FPS);
    r.field("steps", in.Steps);
    r.field("cfg_scale", in.CfgScale);
    r.field("flow_shift", in.FlowShift);
    r.field("low_vram", in.LowVRAM);
  });
  if (!decoded) return writeError(w, decoded.error(), 400);

  SSEWriter events = newSSEWriter(w);
  std::string sdcli = FindSDCLI();
  if (sdcli.empty())
    return sendError(events, "stable-diffusion.cpp (sd-cli) is not installed. Install it in Model Store.");
  for (const char* f : {kDiffusionFile, kEncoderFile, kVAEFile})
    if (!fileExists(ModelFilePath(f)))
      return sendError(events,
                       std::string("Missing Wan2.1 file (") + f + "). Download Wan2.1 T2V 1.3B in Model Store.");

  if (in.Width <= 0) in.Width = 832;
  if (in.Height <= 0) in.Height = 480;
  if (in.Frames <= 0) in.Frames = 33;
  if (in.FPS <= 0) in.FPS = 8;
  if (in.Steps <= 0) in.Steps = 20;

  std::string name = "vid_" + std::to_string(nowMillis());
  std::string folder = joinPath(Outputs, "videos", name);
  makeDirs(folder);
  std::string pattern = joinPath(folder, "frame_%03d.png");

  std::vector<std::string> argv{sdcli,
                                "-M", "vid_gen",
                                "--diffusion-model", ModelFilePath(kDiffusionFile),
                                "--vae", ModelFilePath(kVAEFile),
                                "--t5xxl", ModelFilePath(kEncoderFile),
                                "-p", in.Prompt,
                                "-W", std::to_string(in.Width),
                                "-H", std::to_string(in.Height),
                                "--video-frames", std::to_string(in.Frames),
                                "--fps", std::to_string(in.FPS),
                                "--steps", std::to_string(in.Steps),
                                "--cfg-scale", fixed(in.CfgScale, 2),
                                "--sampling-method", "euler",
                                "--flow-shift", fixed(in.FlowShift, 1),
                                "-o", pattern};
  if (in.LowVRAM) argv.insert(argv.end(), {"--diffusion-fa", "--vae-tiling"});

  ToolRun run = runToolWithProgress(events, argv, "", req.cancel, {10, 90, 3});
  switch (run.outcome) {
    case ToolRun::Outcome::FailedToStart: return sendError(events, run.error);
    case ToolRun::Outcome::Failed: return sendError(events, "Wan2.1 generation failed: " + run.error);
    case ToolRun::Outcome::Succeeded: break;
  }

  std::string base = "/outputs/videos/" + name + "/";
  Json frames = nullptr;
  for (const auto& path : listMatching(folder, "frame_", ".png")) frames.push_back(base + baseName(path));
  std::string mp4;
  if (!frames.is_null() && encodeClip(in.FPS, pattern, joinPath(folder, "clip.mp4"))) mp4 = base + "clip.mp4";

  Json done;
  done["mp4_url"] = mp4;
  done["frames"] = frames;
  events.Send("done", done);
}
