// The engine install route.
#include "engines/installer.h"
#include "engines/system_probe.h"
#include "engines/transfers.h"
#include "engines/engine_manager.h"
#include "http/reply.h"

void EngineManager::HandleInstallEngine(Request& req, ResponseWriter& w) {
  std::string id, backend;
  // The body must decode as an InstallRequest; a bad body gets a plain 400 before any event stream
  // is opened.
  auto ok = decodeRecord(req.body, "InstallRequest", [&](JsonReader& j) {
    j.field("id", id);
    j.field("backend", backend);
  });
  if (!ok) return writeError(w, ok.error(), 400);
  SSEWriter sse = newSSEWriter(w);

  TransferJob job;
  // The job keeps its own copies of these folder strings instead of reaching back into this
  // manager from the transfer thread.
  std::string engines = Engines, dataDir = DataDir;
  if (id == "llama.cpp" || id == "stable-diffusion.cpp") {
    std::string repo = id == "llama.cpp" ? "ggml-org/llama.cpp" : "leejet/stable-diffusion.cpp";
    std::string folder = id == "llama.cpp" ? kLlamaFolder : kSDFolder;
    job = [=](const TransferProgress& progress) {
      // An empty backend is resolved when the job runs, from the backend the system probe
      // recommends.
      std::string effective = backend.empty() ? probeSystemInfo(dataDir).RecommendedBackend : backend;
      return installGithubZip(engines, repo, effective, folder, progress);
    };
  } else if (id == "triposr") {
    job = [=](const TransferProgress& progress) { return installTripoSR(engines, progress); };
  } else {
    // An unknown id is sent as an error event on the already open stream, not as a 400.
    return sendError(sse, "unknown engine: " + id);
  }
  // One install per engine: a second click listens to the running one.
  transfersOf(*this).run("engine:" + id, std::move(job), sse, req.cancel);
}
