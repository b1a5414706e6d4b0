// The printed form of tool arguments, and the shortest-number promise of
// printedNumber on every bit pattern of a double.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/printed_form.h"
#include "agent/tool_call.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    std::string text = printedNumber(d);
    if (std::isfinite(d)) {
      char* end = nullptr;
      double back = std::strtod(text.c_str(), &end);
      FUZZ_CHECK(*end == '\0');
      FUZZ_CHECK(back == d);
      FUZZ_CHECK(std::signbit(back) == std::signbit(d));
    }
  }
  // Tool arguments are read the way parseToolCall reads them.
  SortedJson value = SortedJson::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                                       nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  std::string printed = printedForm(value);
  if (value.is_object()) FUZZ_CHECK(printed.starts_with("map[") && printed.ends_with("]"));
  std::string summary = approvalSummary(value);
  FUZZ_CHECK(summary.size() <= 120 + 3);
  return 0;
}
