/*
 * Builds the catalog of engines and models that the catalog route serves as JSON. Model records
 * come from one static table of specs. catalogModels copies each spec and turns every hub-relative
 * path into a full URL plus a bare file name. EngineManager::Catalog locates each engine, looking
 * in its own folder under Engines first and then on the PATH. It marks a model installed only when
 * its files all exist in the models folder. HandleCatalog wraps this in a request handler, and the
 * toJson overloads nest files into models, then engines and models into one response.
 */
#include "engines/catalog.h"

#include <algorithm>
#include <filesystem>

#include "engines/engine_manager.h"
#include "http/reply.h"
#include "http/settings.h"
#include "platform/look_path.h"
#include "platform/paths.h"
#include "platform/program_names.h"
#include "platform/text.h"

namespace {

// One compiled-in model. Each entry of `paths` starts with '/' and is appended to hubBaseURL, and
// its last segment becomes the local file name.
struct ModelSpec {
  const char* id;
  const char* title;
  const char* category;
  const char* repo;
  const char* license;
  const char* size;
  const char* description;
  bool featured;
  std::vector<const char*> paths;
};

// A function-local static, so the table is built once on first use and shared by catalogModels and
// catalogFileNames.
const std::vector<ModelSpec>& specs() {
  static const std::vector<ModelSpec> kModels = {
      {"deepseek-v4-pro-4b-q4", "DeepSeek-V4-Pro 4B · Q4_K_M + Vision", "LLM",
       "mradermacher/DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF", "Apache-2.0", "3.15 GB",
       "Primary uncensored Pro LLM + mmproj-Q8_0 vision projector for chat, reasoning, agentic control, and coding.",
       true,
       {"/mradermacher/DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF/resolve/main/"
        "DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf",
        "/mradermacher/DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic-GGUF/resolve/main/"
        "DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.mmproj-Q8_0.gguf"}},
      {"qwen3.5-2b-lite", "Qwen3.5-2B Lite · Q4_K_M", "LLM", "unsloth/Qwen3.5-2B-GGUF", "Apache-2.0", "1.28 GB",
       "Ultra-fast local GGUF model matching TOVEL AI MOBILE.", false,
       {"/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf"}},
      {"flux1-schnell-gguf", "FLUX.1-schnell · Q4_0 GGUF Stack", "IMAGE", "leejet/FLUX.1-schnell-gguf", "Apache-2.0",
       "~12.2 GB",
       "High-detail 1–4 step diffusion via stable-diffusion.cpp (CPU or Vulkan/CUDA GPU), bundled with "
       "ae.safetensors, clip_l, and t5xxl_fp8.",
       true,
       {"/leejet/FLUX.1-schnell-gguf/resolve/main/flux1-schnell-q4_0.gguf",
        "/black-forest-labs/FLUX.1-schnell/resolve/main/ae.safetensors",
        "/comfyanonymous/flux_text_encoders/resolve/main/clip_l.safetensors",
        "/comfyanonymous/flux_text_encoders/resolve/main/t5xxl_fp8_e4m3fn.safetensors"}},
      {"sdxl-turbo", "SDXL-Turbo · FP16", "IMAGE", "stabilityai/sdxl-turbo", "SDXL-Turbo", "6.94 GB",
       "Single-file SDXL-Turbo checkpoint for ultra-fast 1–4 step generation on CPU or any GPU.", false,
       {"/stabilityai/sdxl-turbo/resolve/main/sd_xl_turbo_1.0_fp16.safetensors"}},
      {"wan2.1-t2v-1.3b", "Wan2.1 T2V 1.3B · Video GGUF", "VIDEO", "Wan-AI/Wan2.1-T2V-1.3B (off-grid-ai GGUF)",
       "Apache-2.0", "4.73 GB",
       "480p text-to-video diffusion (~8 GB VRAM) with umt5-xxl-encoder & wan_2.1_vae for stable-diffusion.cpp.", true,
       {"/off-grid-ai/Wan2.1-T2V-1.3B-GGUF/resolve/main/Wan2.1-T2V-1.3B-Q4_K_S.gguf",
        "/off-grid-ai/Video-Companions-GGUF/resolve/main/umt5-xxl-encoder-Q4_K_M.gguf",
        "/off-grid-ai/Video-Companions-GGUF/resolve/main/wan_2.1_vae.safetensors"}},
  };
  return kModels;
}

// The text after the last '/': for "/a/b/c.gguf", rfind gives 4 and the result is "c.gguf". With
// no '/', npos + 1 wraps to 0 and the whole string is returned.
std::string fileNameOf(std::string_view hubPath) { return std::string(hubPath.substr(hubPath.rfind('/') + 1)); }

}  // namespace

std::vector<ModelEntry> catalogModels() {
  std::string hub = hubBaseURL();
  std::vector<ModelEntry> out;
  for (const auto& s : specs()) {
    // Installed starts false and Files empty; Catalog sets Installed from the disk.
    ModelEntry m{s.id, s.title, s.category, s.repo, s.license, s.size, s.description, s.featured, false, {}};
    // The URL keeps the path's leading slash after the hub base.
    for (const char* p : s.paths) m.Files.push_back({hub + p, fileNameOf(p)});
    out.push_back(std::move(m));
  }
  return out;
}

// The five ids in the table differ, so at most one spec contributes names.
std::vector<std::string> catalogFileNames(std::string_view id) {
  std::vector<std::string> names;
  for (const auto& s : specs())
    if (id == s.id)
      for (const char* p : s.paths) names.push_back(fileNameOf(p));
  return names;
}

// The pointer points into `models` and is valid only while that vector lives unchanged.
const ModelEntry* findModel(const std::vector<ModelEntry>& models, const std::string& id) {
  for (const auto& m : models)
    if (m.ID == id) return &m;
  return nullptr;
}

// Names are gathered and sorted before any is visited, so the match found does not depend on the
// order in which the folder is listed.
std::string findBinary(const std::string& root, const std::string& name) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error opening or advancing the listing ends it and keeps what was read, so a missing root
  // yields an empty result.
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string full = joinPath(root, n);
    // symlink_status keeps a link to a folder from being entered, which rules out loops. A link
    // with the wanted name still matches, because only folders are skipped.
    auto status = std::filesystem::symlink_status(full, ec);
    if (ec) continue;
    if (std::filesystem::is_directory(status)) {
      // The first match anywhere in a subfolder wins over every later sibling.
      if (auto found = findBinary(full, name); !found.empty()) return found;
    } else if (iequals(n, name)) {
      return full;
    }
  }
  return {};
}

std::string EngineManager::ModelFilePath(const std::string& filename) const { return joinPath(Models, filename); }

// A copy unpacked into the engine folder is preferred over one on the PATH.
std::string EngineManager::FindLlamaServer() const {
  if (auto p = findBinary(joinPath(Engines, kLlamaFolder), executableFileName("llama-server")); !p.empty()) return p;
  return lookPath("llama-server");
}

std::string EngineManager::FindSDCLI() const {
  if (auto p = findBinary(joinPath(Engines, kSDFolder), executableFileName("sd-cli")); !p.empty()) return p;
  return lookPath("sd-cli");
}

// Needs run.py in the engine folder. A virtual-environment interpreter is tried first, then python
// or python3 on the PATH. With no script or no interpreter, both strings come back empty.
std::pair<std::string, std::string> EngineManager::FindTripoSR() const {
  std::string dir = joinPath(Engines, kTripoSRFolder);
  std::string script = joinPath(dir, "run.py");
  if (!fileExists(script)) return {};
  for (const std::string& venvPython : venvPythonPaths())
    if (std::string p = joinPath(dir, "venv", venvPython); fileExists(p)) return {p, script};
  for (const char* name : {"python", "python3"})
    if (std::string p = lookPath(name); !p.empty()) return {p, script};
  return {};
}

// Searches the disk on every call, so installs and removals show up without a restart.
CatalogResponse EngineManager::Catalog(bool llmRunning) const {
  std::string llama = FindLlamaServer();
  std::string sd = FindSDCLI();
  auto [python, script] = FindTripoSR();
  CatalogResponse c;
  c.models = catalogModels();
  for (auto& m : c.models) {
    m.Installed = std::all_of(m.Files.begin(), m.Files.end(),
                              [&](const ModelFile& f) { return fileExists(ModelFilePath(f.filename)); });
  }
  // The TripoSR entry reports the script, not the interpreter, as its path, and counts as
  // installed only when both were found.
  c.engines = {
      {"llama.cpp", "llama.cpp Server",
       "Native Vulkan / CUDA / AVX2 inference runtime for DeepSeek-V4-Pro 4B & Qwen3.5-2B GGUF.", !llama.empty(), llama},
      {"stable-diffusion.cpp", "stable-diffusion.cpp",
       "Native C++ ggml engine for FLUX.1-schnell, SDXL-Turbo, and Wan2.1 T2V 1.3B video generation.", !sd.empty(), sd},
      {"triposr", "TripoSR 3D Engine", "MIT-licensed image-to-3D GLB/OBJ reconstruction (~1s GPU / ~45s CPU).",
       !python.empty() && !script.empty(), python.empty() ? std::string{} : script},
  };
  c.llm_running = llmRunning;
  return c;
}

// `this` is captured, so the EngineManager must outlive the returned handler. isRunning is called
// once per request.
Handler EngineManager::HandleCatalog(std::function<bool()> isRunning) {
  return [this, isRunning = std::move(isRunning)](Request&, ResponseWriter& w) {
    bool running = isRunning();
    writeJSON(w, 200, toJson(Catalog(running)));
  };
}

Json toJson(const ModelFile& f) {
  Json j;
  j["url"] = f.url;
  j["filename"] = f.filename;
  return j;
}

Json toJson(const EngineEntry& e) {
  Json j;
  j["id"] = e.ID;
  j["name"] = e.Name;
  j["description"] = e.Description;
  j["installed"] = e.Installed;
  // Left out rather than sent as an empty string.
  if (!e.ExePath.empty()) j["exe_path"] = e.ExePath;
  return j;
}

Json toJson(const ModelEntry& m) {
  Json j;
  j["id"] = m.ID;
  j["title"] = m.Title;
  j["category"] = m.Category;
  j["repo"] = m.Repo;
  j["license"] = m.License;
  j["size_label"] = m.SizeLabel;
  j["description"] = m.Description;
  j["featured"] = m.Featured;
  j["installed"] = m.Installed;
  j["files"] = Json::array();
  for (const auto& f : m.Files) j["files"].push_back(toJson(f));
  return j;
}

Json toJson(const CatalogResponse& c) {
  Json j;
  j["engines"] = Json::array();
  for (const auto& e : c.engines) j["engines"].push_back(toJson(e));
  j["models"] = Json::array();
  for (const auto& m : c.models) j["models"].push_back(toJson(m));
  j["llm_running"] = c.llm_running;
  return j;
}
