#pragma once
// The eight agent tools. Every tool answers with one output text, failures
// included, so the run loop never has to handle a tool error.
#include <string>

#include "http/json.h"
#include "platform/cancel.h"

//! read_file keeps this many bytes of a file; run_command this many of its output.
inline constexpr size_t kReadFileCap = 12000;
inline constexpr size_t kCommandOutputCap = 8000;

//! The path argument of read_file / write_file: unchanged when absolute, else
//! joined to the working folder and cleaned.
std::string resolveToolPath(const std::string& cwd, const std::string& path);

//! A text argument: absent → empty, else the member's printed form.
std::string textArgument(const SortedJson& args, const std::string& key);
//! A number argument: a JSON number truncated toward zero, anything else 0.
int numberArgument(const SortedJson& args, const std::string& key);

//! Runs the tool named exactly `name` with `args` (an object or null) in the
//! working folder `cwd`. `cancel`, when given, ends a running command once the
//! run's client has gone away.
std::string runTool(const std::string& name, const SortedJson& args, const std::string& cwd,
                    const CancelToken* cancel);
