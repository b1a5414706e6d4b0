#include "agent/tool_call.h"

#include "agent/printed_form.h"

std::optional<std::string> findToolCall(const RE2& pattern, std::string_view reply) {
  re2::StringPiece object;
  if (!RE2::PartialMatch(re2::StringPiece(reply.data(), reply.size()), pattern, &object)) return std::nullopt;
  return std::string(object.data(), object.size());
}

std::optional<ToolCall> parseToolCall(std::string_view objectText) {
  // The whole object text must be one JSON value: a capture such as
  // {"name":"a"} x } is not a call.
  SortedJson value = SortedJson::parse(objectText, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  ToolCall call;
  JsonReader reader(value, "ToolCall");
  reader.field("name", call.name);
  reader.field("arguments", call.arguments);
  if (reader.error()) return std::nullopt;
  if (!call.arguments.is_null() && !call.arguments.is_object()) return std::nullopt;
  return call;
}

bool toolNeedsApproval(std::string_view name) {
  return name == "write_file" || name == "run_command" || name.starts_with("mouse_") || name.starts_with("keyboard_");
}

std::string approvalSummary(const SortedJson& arguments) {
  constexpr size_t kLimit = 120;
  std::string text = arguments.is_null() ? "map[]" : printedForm(arguments);
  if (text.size() > kLimit) {
    text.resize(kLimit);
    text += "\xE2\x80\xA6";
  }
  return text;
}
