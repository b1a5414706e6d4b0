// /api/3d/generate: a mesh from one picture with TripoSR's run.py, progress
// streamed as events.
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

struct Generate3DRequest {
  std::string Image;
  std::string Device;
  int McResolution = 0;
  bool BakeTexture = false;
};

}  // namespace

void EngineManager::Handle3DGenerate(Request& req, ResponseWriter& w) {
  Generate3DRequest in;
  auto decoded = decodeRecord(req.body, "Generate3DRequest", [&](JsonReader& r) {
    r.field("image", in.Image);
    r.field("device", in.Device);
    r.field("mc_resolution", in.McResolution);
    r.field("bake_texture", in.BakeTexture);
  });
  if (!decoded) return writeError(w, decoded.error(), 400);

  SSEWriter events = newSSEWriter(w);
  auto [python, script] = FindTripoSR();
  if (python.empty() || script.empty())
    return sendError(events, "TripoSR engine is not installed yet. Open Model Store to install TripoSR.");

  // An earlier result is used where it lies; anything else is a data URL
  // written to a temporary file that lives as long as this request.
  std::string input;
  std::optional<RemoveOnExit> temporary;
  if (in.Image.starts_with("/outputs/")) {
    auto resolved = resolveOutputsPath(Outputs, in.Image);
    if (!resolved) return sendError(events, resolved.error());
    input = *resolved;
  } else {
    auto saved = saveDataURLToTemp(in.Image, "triposr_*.png");
    if (!saved) return sendError(events, saved.error());
    temporary.emplace(*saved);
    input = *saved;
  }

  std::string folder = joinPath(Outputs, "3d", "mesh_" + std::to_string(nowMillis()));
  makeDirs(folder);
  if (in.McResolution <= 0) in.McResolution = 256;

  std::vector<std::string> argv{python, script, input, "--output-dir", folder,
                                "--mc-resolution", std::to_string(in.McResolution), "--model-save-format", "glb"};
  if (in.Device == "cpu") argv.insert(argv.end(), {"--device", "cpu"});
  if (in.BakeTexture) argv.push_back("--bake-texture");

  sendProgress(events, 15, "running TripoSR inference…");
  ToolRun run = runToolWithProgress(events, argv, dirName(script), req.cancel, {25, 92, 8});
  switch (run.outcome) {
    case ToolRun::Outcome::FailedToStart: return sendError(events, run.error);
    case ToolRun::Outcome::Failed: return sendError(events, "TripoSR failed: " + run.error);
    case ToolRun::Outcome::Succeeded: break;
  }
  std::string mesh = findLastMesh(folder);
  if (mesh.empty()) return sendError(events, "TripoSR finished without producing a GLB/OBJ file");
  Json done;
  done["url"] = outputsURL(Outputs, mesh);
  events.Send("done", done);
}
