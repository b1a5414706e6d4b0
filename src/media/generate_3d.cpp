// /api/3d/generate: a mesh from one picture with TripoSR's run.py, progress
// streamed as events.
#include <string>
#include <vector>

#include "engines/engine_manager.h"
#include "media/data_url.h"
#include "media/generation.h"
#include "media/output_files.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace {

// McResolution at zero or below becomes 256 in prepare; Device matters only when it is exactly
// "cpu", and BakeTexture only adds a flag.
struct Generate3DRequest {
  std::string Image;
  std::string Device;
  int McResolution = 0;
  bool BakeTexture = false;
};

class MeshGeneration : public Generation {
 public:
  explicit MeshGeneration(const EngineManager& m) : m_manager(m) {}

  void decode(JsonReader& r) override {
    r.field("image", m_in.Image);
    r.field("device", m_in.Device);
    r.field("mc_resolution", m_in.McResolution);
    r.field("bake_texture", m_in.BakeTexture);
  }

  // Each early return happens before any folder is made or tool started, and serveGeneration sends
  // its text as the stream's only event.
  std::expected<ToolLaunch, std::string> prepare() override {
    auto [python, script] = m_manager.FindTripoSR();
    if (python.empty() || script.empty())
      return std::unexpected("TripoSR engine is not installed yet. Open Model Store to install TripoSR.");

    // An earlier result is used where it lies; anything else is a data URL
    // written to a temporary file that lives as long as this request.
    ToolLaunch launch;
    std::string input;
    // A "/outputs/…" image is read in place through resolveOutputsPath, whose containment check
    // turns a path outside the outputs folder into an error.
    if (m_in.Image.starts_with("/outputs/")) {
      auto resolved = resolveOutputsPath(m_manager.Outputs, m_in.Image);
      if (!resolved) return std::unexpected(resolved.error());
      input = *resolved;
    } else {
      auto saved = saveDataURLToTemp(m_in.Image, "triposr_*.png");
      if (!saved) return std::unexpected(saved.error());
      launch.temporary = RemoveOnExit(*saved);
      input = *saved;
    }

    // The folder is kept in m_folder because finish searches it for the mesh TripoSR writes there.
    m_folder = joinPath(m_manager.Outputs, "3d", "mesh_" + std::to_string(nowMillis()));
    makeDirs(m_folder);
    if (m_in.McResolution <= 0) m_in.McResolution = 256;

    launch.argv = {python, script, input, "--output-dir", m_folder, "--mc-resolution",
                   std::to_string(m_in.McResolution), "--model-save-format", "glb"};
    if (m_in.Device == "cpu") launch.argv.insert(launch.argv.end(), {"--device", "cpu"});
    if (m_in.BakeTexture) launch.argv.push_back("--bake-texture");
    launch.dir = dirName(script);
    launch.announce = "running TripoSR inference…";
    // Percent climbs from 25 by 8 per output line while below 92: 33, 41, … 89, then 97, where it
    // stays.
    launch.scale = {25, 92, 8};
    launch.failurePrefix = "TripoSR failed: ";
    return launch;
  }

  // The run time is not reported; the mesh is whichever GLB or OBJ findLastMesh meets last under
  // the folder, turned into an "/outputs/…" URL.
  std::expected<Json, std::string> finish(double) override {
    std::string mesh = findLastMesh(m_folder);
    if (mesh.empty()) return std::unexpected("TripoSR finished without producing a GLB/OBJ file");
    Json done;
    done["url"] = outputsURL(m_manager.Outputs, mesh);
    return done;
  }

 private:
  const EngineManager& m_manager;
  Generate3DRequest m_in;
  std::string m_folder;
};

}  // namespace

void EngineManager::Handle3DGenerate(Request& req, ResponseWriter& w) {
  // A fresh MeshGeneration per request keeps the decoded fields and the folder on this request's
  // thread.
  MeshGeneration generation(*this);
  serveGeneration(req, w, "Generate3DRequest", generation);
}
