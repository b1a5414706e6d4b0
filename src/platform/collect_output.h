#pragma once
// Runs a short-lived program to its end and collects what it prints, bounded
// by the request's cancellation and a time limit.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/cancel.h"
#include "platform/child_process.h"

struct CollectOptions {
  std::vector<std::string> argv;  //!< argv[0] is looked up on the PATH
  std::string dir;                //!< working folder; empty keeps ours
  //! Standard error joins the output in the order written; else it is dropped.
  bool mergeStderr = true;
  //! At most this many bytes are kept; the rest is read and dropped.
  size_t keepBytes = static_cast<size_t>(-1);
  //! Zero: no limit. Past it the program is asked to end, then killed after
  //! `grace`.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds grace{2000};
};

struct CollectedRun {
  bool started = false;    //!< false when the program could not be started
  std::string startError;  //!< why it could not be started
  bool succeeded = false;  //!< started, ran to its end in time and exited with status 0
  bool timedOut = false;   //!< ended by the time limit
  bool cancelled = false;  //!< ended because `cancel` fired
  bool truncated = false;  //!< printed more than `keepBytes`
  ExitStatus status;       //!< how it ended (killed by a signal when cut short)
  std::string output;      //!< what it printed, at most `keepBytes`
};

//! Runs the program with empty input. When `cancel` fires (the client went
//! away) the program and its process group are killed at once; when the time
//! limit passes they are terminated. Either way the run reads as not
//! succeeded and keeps the output read so far.
CollectedRun runCollectingOutput(const CollectOptions& opts, const CancelToken* cancel);

//! The common form: output and errors merged, nothing dropped.
CollectedRun runCollectingOutput(const std::vector<std::string>& argv, const std::string& dir,
                                 const CancelToken* cancel, std::chrono::milliseconds timeout);
