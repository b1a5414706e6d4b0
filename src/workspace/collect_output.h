#pragma once
// Runs a short-lived program to its end and collects what it prints.
#include <string>
#include <vector>

#include "platform/cancel.h"

struct CollectedRun {
  bool started = false;  //!< false when the program could not be started
  bool succeeded = false;  //!< started and exited with status 0
  std::string output;      //!< standard output and standard error, in the order written
};

//! Runs `argv` in `dir` with empty input. The program is killed when `cancel`
//! fires (the client went away), and then reads as not succeeded.
CollectedRun runCollectingOutput(const std::vector<std::string>& argv, const std::string& dir,
                                 const CancelToken& cancel);
