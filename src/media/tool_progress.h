#pragma once
// Turns the output of a running generation tool into "progress" events.
#include "http/reply.h"
#include "platform/cancel.h"
#include "platform/pipe.h"

//! Longest output line that is relayed. Longer lines are read to their end
//! and dropped, so the tool never stalls on a full pipe.
inline constexpr size_t kMaxToolLine = 64 * 1024;

//! Reads `output` (the tool's joined output) to its end, or until `cancel`
//! fires. Every non-blank line, trimmed, becomes one "progress" event whose
//! percent climbs from `start` by `step` while it is below `ceiling` (so the
//! last step may pass it). Events that arrive together are flushed together;
//! none waits for later output. Does not close `output`.
void relayToolProgress(SSEWriter& events, ReadEnd& output, int start, int ceiling, int step,
                       const CancelToken* cancel = nullptr);
