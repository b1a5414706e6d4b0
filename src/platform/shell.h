#pragma once
// The system shell that runs one command line typed by the user (the
// terminal) or asked for by the agent (run_command). Both must run commands
// the same way, so both build their argument vector here.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/child_process.h"

//! `bash -c <command>`, or `sh -c <command>` when bash is not on the PATH;
//! on Windows `powershell -NoProfile -Command <command>`.
//! The command is one argument: the shell, not we, splits it.
std::vector<std::string> shellArgv(const std::string& command);
//! The same choice made against an explicit PATH value.
std::vector<std::string> shellArgvIn(const std::string& command, const std::string& pathValue);

//! The exit code reported for a finished command, never negative: the exit
//! status as it is, or 128 + the signal number for a command ended by a
//! signal (a crash, a kill), which is how the shell itself reports it.
uint32_t shellExitCode(const ExitStatus& status);
