// Routes whose subsystems are not built yet answer 501. Each subsystem
// removes its entries here when it lands.
#include "agent/agent_manager.h"
#include "host/engine_manager.h"
#include "host/reply.h"

namespace {
void notImplemented(ResponseWriter& w) { writeError(w, "not implemented yet", 501); }
}  // namespace

