#pragma once
// The agent's shell runner: one command line through the shared shell argv
// (bash -c, else sh -c), output and errors merged in the order written.
//
// Separate from the terminal's streaming runner: the agent needs the whole
// output at once, kept within a bound in memory, and the command ended when
// the run's client has gone away (a server or watcher never ends by itself).
#include <cstddef>
#include <string>

#include "platform/cancel.h"

struct ShellResult {
  std::string output;    //!< at most `keepBytes` bytes of the merged output
  bool truncated = false;  //!< more output than `keepBytes` was written
  int exitCode = 0;        //!< 1 when the shell cannot be started; -1 when killed
};

//! Runs `command` in `dir` (empty: our own working folder) and waits for it
//! and for its output to end. When `cancel` fires, the command and everything
//! it started in its process group are killed; the result then holds the
//! output so far and the exit code -1 (killed by a signal).
ShellResult runAgentShellCommand(const std::string& dir, const std::string& command, size_t keepBytes,
                                 const CancelToken* cancel);
