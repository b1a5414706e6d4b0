#pragma once
// Turns the output of a running generation tool into "progress" events.
#include "http/reply.h"

//! Longest output line that is relayed. Longer lines are read to their end
//! and dropped, so the tool never stalls on a full pipe.
inline constexpr size_t kMaxToolLine = 64 * 1024;

//! Reads `fd` (the tool's joined output) to its end. Every non-blank line,
//! trimmed, becomes one "progress" event whose percent climbs from `start`
//! by `step` while it is below `ceiling` (so the last step may pass it).
//! Events that arrive together are flushed together; none waits for later
//! output. Does not close `fd`.
void relayToolProgress(SSEWriter& events, int fd, int start, int ceiling, int step);
