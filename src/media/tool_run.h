#pragma once
// Runs one generation tool for one request: started with its output joined
// into one pipe, killed when the request is cancelled, its lines relayed as
// progress until it ends.
#include <string>
#include <vector>

#include "http/reply.h"
#include "platform/cancel.h"
#include "platform/child_process.h"

struct ProgressScale {
  int start;
  int ceiling;
  int step;
};

struct ToolRun {
  enum class Outcome { Succeeded, FailedToStart, Failed };
  Outcome outcome = Outcome::Succeeded;
  //! The start failure's text, or how the run ended ("exit status 1",
  //! "signal: killed").
  std::string error;
};

//! Starts `argv` (argv[0] a full path or a name on the PATH) in `dir` (empty:
//! ours), relays its output with `scale` and waits for it.
ToolRun runToolWithProgress(SSEWriter& events, const std::vector<std::string>& argv, const std::string& dir,
                            const CancelToken& cancel, ProgressScale scale);

//! How a process ended, in the usual words: "exit status 3", "signal: killed".
std::string exitStatusText(const ExitStatus& status);
