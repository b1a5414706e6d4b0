// The model's reply as the agent reads it: the first tool-call block, its
// object, and the approval summary of its arguments.
#include <cstdint>
#include <string>

#include "agent/tool_call.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RE2 pattern(kToolCallPattern);
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  auto object = findToolCall(pattern, reply);
  if (!object) return 0;
  FUZZ_CHECK(object->front() == '{' && object->back() == '}');
  auto call = parseToolCall(*object);
  if (!call) return 0;
  FUZZ_CHECK(call->arguments.is_null() || call->arguments.is_object());
  (void)toolNeedsApproval(call->name);
  std::string summary = approvalSummary(call->arguments);
  FUZZ_CHECK(summary.size() <= 120 + 3);
  return 0;
}
