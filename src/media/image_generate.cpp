// /api/image/generate: one picture from a prompt (and optionally a reference
// picture) with stable-diffusion.cpp's sd-cli, progress streamed as events.
#include <string>
#include <vector>

#include "engines/catalog.h"
#include "engines/engine_manager.h"
#include "media/data_url.h"
#include "media/generation.h"
#include "media/output_files.h"
#include "platform/paths.h"

namespace {

// Width, Height and Steps at zero or below become 512, 512 and 4 in prepare; CfgScale is passed as
// given with two decimals, so 0 becomes "0.00"; a negative Seed sends no --seed.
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

class ImageGeneration : public Generation {
 public:
  explicit ImageGeneration(const EngineManager& m) : m_manager(m) {}

  void decode(JsonReader& r) override {
    r.field("model", m_in.Model);
    r.field("backend", m_in.Backend);
    r.field("prompt", m_in.Prompt);
    r.field("negative_prompt", m_in.NegativePrompt);
    r.field("width", m_in.Width);
    r.field("height", m_in.Height);
    r.field("steps", m_in.Steps);
    r.field("cfg_scale", m_in.CfgScale);
    r.field("seed", m_in.Seed);
    r.field("init_image", m_in.InitImage);
  }

  // Checks run in order, sd-cli first and then the chosen model's files, and each returns its text
  // before the reference picture is saved.
  std::expected<ToolLaunch, std::string> prepare() override {
    std::string sdcli = m_manager.FindSDCLI();
    if (sdcli.empty())
      return std::unexpected("stable-diffusion.cpp (sd-cli) is not installed. Open Model Store to install it.");

    if (m_in.Width <= 0) m_in.Width = 512;
    if (m_in.Height <= 0) m_in.Height = 512;
    if (m_in.Steps <= 0) m_in.Steps = 4;
    // m_name is kept because finish builds the URL from it rather than from the written path.
    m_name = "img_" + std::to_string(nowMillis()) + ".png";
    std::string output = joinPath(m_manager.Outputs, "images", m_name);

    ToolLaunch launch;
    auto& argv = launch.argv;
    argv.push_back(sdcli);
    // Only an exact match picks SDXL-Turbo; any other Model, empty included, takes the
    // FLUX.1-schnell branch.
    if (m_in.Model == kSDXLTurboModel) {
      if (!firstMissingModelFile(m_manager, kSDXLTurboModel).empty())
        return std::unexpected("SDXL-Turbo model not downloaded yet. Open Model Store to download it.");
      // Only the first catalog file is passed as -m, and only this branch passes the negative
      // prompt; the FLUX branch ignores NegativePrompt.
      argv.insert(argv.end(), {"-m", modelFilePaths(m_manager, kSDXLTurboModel)[0], "-p", m_in.Prompt, "-n",
                               m_in.NegativePrompt, "-W", std::to_string(m_in.Width), "-H", std::to_string(m_in.Height),
                               "--steps", std::to_string(m_in.Steps), "--cfg-scale", formatFixed(m_in.CfgScale, 2),
                               "--sampling-method", "euler_a", "--vae-tiling", "-o", output});
    } else {
      if (auto missing = firstMissingModelFile(m_manager, kFluxSchnellModel); !missing.empty())
        return std::unexpected("Missing FLUX.1-schnell file (" + missing +
                               "). Download FLUX.1-schnell stack in Model Store.");
      // Catalog order: diffusion weights, autoencoder, the two text encoders.
      auto files = modelFilePaths(m_manager, kFluxSchnellModel);
      // The four indexes rely on the FLUX catalog entry listing at least four files in the order
      // noted above.
      argv.insert(argv.end(), {"--diffusion-model", files[0], "--vae", files[1], "--clip_l", files[2], "--t5xxl",
                               files[3], "-p", m_in.Prompt, "-W", std::to_string(m_in.Width), "-H",
                               std::to_string(m_in.Height), "--steps", std::to_string(m_in.Steps), "--cfg-scale",
                               formatFixed(m_in.CfgScale, 2), "--sampling-method", "euler", "--vae-tiling", "-o",
                               output});
    }
    // A seed of 0 or more is passed, e.g. 42 gives "--seed 42"; -1 leaves the seed to sd-cli.
    if (m_in.Seed >= 0) argv.insert(argv.end(), {"--seed", std::to_string(m_in.Seed)});

    // A reference that cannot be decoded is dropped without a word: the run
    // falls back to text-to-image, as the studio expects.
    if (!m_in.InitImage.empty()) {
      if (auto path = saveDataURLToTemp(m_in.InitImage, "init_*.png")) {
        // The temporary file is handed to launch so it outlives prepare and is removed after the
        // last event; the strength is fixed at 0.65.
        launch.temporary = RemoveOnExit(*path);
        argv.insert(argv.end(), {"-i", *path, "--strength", "0.65"});
      }
    }
    launch.announce = "loading diffusion weights…";
    // Percent climbs from 20 by 4 per output line, reaching 92 on the eighteenth line and staying
    // there.
    launch.scale = {20, 92, 4};
    launch.failurePrefix = "sd-cli failed: ";
    return launch;
  }

  // The URL is built from m_name without checking that the file exists; seconds such as 12.34 is
  // sent as the text "12.3".
  std::expected<Json, std::string> finish(double seconds) override {
    Json done;
    done["url"] = "/outputs/images/" + m_name;
    done["elapsed_s"] = formatFixed(seconds, 1);
    return done;
  }

 private:
  const EngineManager& m_manager;
  ImageGenerateRequest m_in;
  std::string m_name;
};

}  // namespace

void EngineManager::HandleImageGenerate(Request& req, ResponseWriter& w) {
  ImageGeneration generation(*this);
  serveGeneration(req, w, "ImageGenerateRequest", generation);
}
