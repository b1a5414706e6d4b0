#pragma once
// The process-wide logger: one line per call on standard error, prefixed with
// the local date and time ("2006/01/02 15:04:05 "). Thread-safe.
#include <string_view>

void logLine(std::string_view text);
[[noreturn]] void logFatal(std::string_view text);
