// Routes whose subsystems are not built yet answer 501. Each subsystem
// removes its entries here when it lands.
#include "agent/agent_manager.h"
#include "engines/system_probe.h"
#include "host/engine_manager.h"
#include "host/reply.h"

namespace {
void notImplemented(ResponseWriter& w) { writeError(w, "not implemented yet", 501); }
}  // namespace

// engines: downloads, installs, probe
void EngineManager::HandleDownloadModel(Request&, ResponseWriter& w) { notImplemented(w); }
void EngineManager::HandleDeleteModel(Request&, ResponseWriter& w) { notImplemented(w); }
void EngineManager::HandleInstallEngine(Request&, ResponseWriter& w) { notImplemented(w); }
Handler handleSystemInfo(std::string) {
  return [](Request&, ResponseWriter& w) { notImplemented(w); };
}
