// /api/image/generate: one picture from a prompt (and optionally a reference
// picture) with stable-diffusion.cpp's sd-cli, progress streamed as events.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engines/engine_manager.h"
#include "http/reply.h"
#include "media/data_url.h"
#include "media/output_files.h"
#include "media/tool_run.h"
#include "platform/paths.h"

namespace {

struct ImageGenerateRequest {
  std::string Model;
  std::string Backend;
  std::string Prompt;
  std::string NegativePrompt;
  int Width = 0;
  int Height = 0;
  int Steps = 0;
  double CfgScale = 0;
  int64_t Seed = 0;
  std::string InitImage;
};

constexpr const char* kSDXLFile = "sd_xl_turbo_1.0_fp16.safetensors";
constexpr const char* kFluxFiles[] = {"flux1-schnell-q4_0.gguf", "ae.safetensors", "clip_l.safetensors",
                                      "t5xxl_fp8_e4m3fn.safetensors"};

std::string fixed(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

void EngineManager::HandleImageGenerate(Request& req, ResponseWriter& w) {
  ImageGenerateRequest in;
  auto decoded = decodeRecord(req.body, "ImageGenerateRequest", [&](JsonReader& r) {
    r.field("model", in.Model);
    r.field("backend", in.Backend);
    r.field("prompt", in.Prompt);
    r.field("negative_prompt", in.NegativePrompt);
    r.field("width", in.Width);
    r.field("height", in.Height);
    r.field("steps", in.Steps);
    r.field("cfg_scale", in.CfgScale);
    r.field("seed", in.Seed);
    r.field("init_image", in.InitImage);
  });
  if (!decoded) return writeError(w, decoded.error(), 400);

  SSEWriter events = newSSEWriter(w);
  std::string sdcli = FindSDCLI();
  if (sdcli.empty())
    return sendError(events, "stable-diffusion.cpp (sd-cli) is not installed. Open Model Store to install it.");

  if (in.Width <= 0) in.Width = 512;
  if (in.Height <= 0) in.Height = 512;
  if (in.Steps <= 0) in.Steps = 4;
  std::string name = "img_" + std::to_string(nowMillis()) + ".png";
  std::string output = joinPath(Outputs, "images", name);

  std::vector<std::string> argv{sdcli};
  if (in.Model == "sdxl-turbo") {
    std::string model = ModelFilePath(kSDXLFile);
    if (!fileExists(model))
      return sendError(events, "SDXL-Turbo model not downloaded yet. Open Model Store to download it.");
    argv.insert(argv.end(), {"-m", model, "-p", in.Prompt, "-n", in.NegativePrompt, "-W", std::to_string(in.Width),
                             "-H", std::to_string(in.Height), "--steps", std::to_string(in.Steps), "--cfg-scale",
                             fixed(in.CfgScale, 2), "--sampling-method", "euler_a", "--vae-tiling", "-o", output});
  } else {
    for (const char* f : kFluxFiles)
      if (!fileExists(ModelFilePath(f)))
        return sendError(events, std::string("Missing FLUX.1-schnell file (") + f +
                                     "). Download FLUX.1-schnell stack in Model Store.");
    argv.insert(argv.end(),
                {"--diffusion-model", ModelFilePath(kFluxFiles[0]), "--vae", ModelFilePath(kFluxFiles[1]), "--clip_l",
                 ModelFilePath(kFluxFiles[2]), "--t5xxl", ModelFilePath(kFluxFiles[3]), "-p", in.Prompt, "-W",
                 std::to_string(in.Width), "-H", std::to_string(in.Height), "--steps", std::to_string(in.Steps),
                 "--cfg-scale", fixed(in.CfgScale, 2), "--sampling-method", "euler", "--vae-tiling", "-o", output});
  }
  if (in.Seed >= 0) argv.insert(argv.end(), {"--seed", std::to_string(in.Seed)});

  // A reference that cannot be decoded is dropped without a word: the run
  // falls back to text-to-image, as the studio expects.
  std::optional<RemoveOnExit> reference;
  if (!in.InitImage.empty()) {
    if (auto path = saveDataURLToTemp(in.InitImage, "init_*.png")) {
      reference.emplace(*path);
      argv.insert(argv.end(), {"-i", *path, "--strength", "0.65"});
    }
  }

  auto started = std::chrono::steady_clock::now();
  sendProgress(events, 15, "loading diffusion weights…");
  ToolRun run = runToolWithProgress(events, argv, "", req.cancel, {20, 92, 4});
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  switch (run.outcome) {
    case ToolRun::Outcome::FailedToStart: return sendError(events, run.error);
    case ToolRun::Outcome::Failed: return sendError(events, "sd-cli failed: " + run.error);
    case ToolRun::Outcome::Succeeded: break;
  }
  Json done;
  done["url"] = "/outputs/images/" + name;
  done["elapsed_s"] = fixed(elapsed, 1);
  events.Send("done", done);
}
