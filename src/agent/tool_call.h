#pragma once
// The tool-call protocol of the model's replies: the first
// <tool_call>{…}</tool_call> block names a tool and its arguments.
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "http/json.h"

//! The pattern that finds a tool call; group 1 is the object text.
inline constexpr const char* kToolCallPattern = R"((?s)<tool_call>\s*(\{.*?\})\s*</tool_call>)";

struct ToolCall {
  std::string name;
  SortedJson arguments;  //!< an object, or null when absent
};

//! The object text of the first tool call in `reply`, if any. `pattern` is
//! compiled from kToolCallPattern.
std::optional<std::string> findToolCall(const RE2& pattern, std::string_view reply);

//! Reads the object text as a ToolCall; nothing when it is not valid JSON of
//! that shape (a syntax error, a non-text name, arguments not an object).
std::optional<ToolCall> parseToolCall(std::string_view objectText);

//! True for the tools that change the machine: write_file, run_command and
//! every mouse_* and keyboard_* name.
bool toolNeedsApproval(std::string_view name);

//! The arguments' printed form, cut to 120 bytes plus "…" when longer.
std::string approvalSummary(const SortedJson& arguments);
