// The request-body decoder and the record reader, with the writer's promise
// that whatever it prints reads back.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "http/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto value = decodeJSON(in);
  if (!value) {
    FUZZ_CHECK(!value.error().empty());
    return 0;
  }

  struct {
    std::string s;
    int i = 0;
    int64_t l = 0;
    double d = 0;
    bool b = false;
    std::vector<std::string> list;
    SortedJson any;
  } r;
  JsonReader reader(*value, "Fuzz");
  reader.field("s", r.s);
  reader.field("i", r.i);
  reader.field("l", r.l);
  reader.field("d", r.d);
  reader.field("b", r.b);
  reader.field("list", r.list);
  reader.field("any", r.any);
  if (reader.error()) FUZZ_CHECK(reader.error()->starts_with("json: cannot unmarshal "));

  // The writer's output is always JSON, and one more round changes nothing
  // (the first round may turn -0 into 0 or an out-of-range number into null).
  std::string once = toJSON(*value);
  auto again = decodeJSON(once);
  FUZZ_CHECK(again.has_value());
  std::string twice = toJSON(*again);
  auto third = decodeJSON(twice);
  FUZZ_CHECK(third.has_value());
  FUZZ_CHECK(toJSON(*third) == twice);
  Json ordered = Json::parse(once, nullptr, false);
  FUZZ_CHECK(!ordered.is_discarded());
  return 0;
}
