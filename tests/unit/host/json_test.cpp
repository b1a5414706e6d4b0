/*
 * Tests the JSON layer. toJSON escapes HTML-sensitive characters and line separators, replaces
 * each invalid UTF-8 byte with U+FFFD, and prints numbers in shortest form. Json objects keep
 * insertion order while SortedJson sorts keys. decodeRecord hands a JsonReader to a callback whose
 * field calls bind keys to variables: keys match case-insensitively, unknown keys are skipped,
 * text after the first value is ignored, and errors use Go encoding/json wording with the record
 * name passed in.
 */
#include "host/json.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonWriter, EscapesLikeTheBrowserExpects) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line\nbreak\ttab\"q\\", R"("line\nbreak\ttab\"q\\")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a UTF-16 surrogate is not UTF-8
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(out);
    EXPECT_EQ(toJSON(Json(in)), out);
  }
}

TEST(JsonWriter, NumbersInShortestForm) {
  const std::vector<std::pair<double, std::string>> cases = {
      {16.0, "16"}, {12.5, "12.5"}, {0.1, "0.1"}, {-3.0, "-3"}, {1e21, "1e+21"},
      {1e20, "100000000000000000000"}, {1e-7, "1e-7"}, {0.000001, "0.000001"}, {1.5e-7, "1.5e-7"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(toJSON(Json(in)), out);
  EXPECT_EQ(toJSON(Json(int64_t{-12})), "-12");
}

TEST(JsonWriter, RecordsKeepOrderMapsSort) {
  Json record;
  record["zeta"] = 1;
  record["alpha"] = nullptr;
  // A plain Json record prints zeta before alpha, the order the keys were set, whereas SortedJson
  // prints alpha first.
  EXPECT_EQ(toJSON(record), R"({"zeta":1,"alpha":null})");
  SortedJson map;
  map["zeta"] = 1;
  map["alpha"] = true;
  EXPECT_EQ(toJSON(map), R"({"alpha":true,"zeta":1})");
}

// Target record for the decoder tests; members keep their defaults when a key is absent.
struct Req {
  std::string model;
  int steps = 0;
  bool think = false;
  double strength = 0;
};

// The "Req" name passed here is what error messages use, as in "Req.steps".
std::expected<void, std::string> decode(const std::string& body, Req& r) {
  return decodeRecord(body, "Req", [&](JsonReader& j) {
    j.field("model", r.model);
    j.field("steps", r.steps);
    j.field("think", r.think);
    j.field("strength", r.strength);
  });
}

TEST(JsonReader, DecodesLikeTheGoDecoder) {
  Req r;
  // The unknown "extra" array is skipped and "Think" sets think. The trailing garbage after the
  // closing brace does not cause an error.
  ASSERT_TRUE(decode(R"({"model":"m","steps":4,"extra":[1],"Think":true} trailing garbage)", r));
  EXPECT_EQ(r.model, "m");
  EXPECT_EQ(r.steps, 4);
  EXPECT_TRUE(r.think);  // keys match without regard to case
  Req z;
  // A top-level null succeeds and leaves every member at its default.
  ASSERT_TRUE(decode("null", z));
  EXPECT_EQ(z.steps, 0);

  // Empty or blank input reports "EOF", and a truncated object reports "unexpected EOF". A
  // fractional number into an int names the number, while a type mismatch names only the JSON
  // kind. An array at the top level names the Go type main.Req.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"", "EOF"},
      {"   \n", "EOF"},
      {"{\"model\":", "unexpected EOF"},
      {"nope", "invalid character 'o' looking for beginning of value"},
      {R"({"steps":2.5})", "json: cannot unmarshal number 2.5 into Go struct field Req.steps of type int"},
      {R"({"steps":"4"})", "json: cannot unmarshal string into Go struct field Req.steps of type int"},
      {R"({"model":3})", "json: cannot unmarshal number into Go struct field Req.model of type string"},
      {"[1]", "json: cannot unmarshal array into Go value of type main.Req"},
  };
  for (const auto& [body, message] : errors) {
    SCOPED_TRACE(body);
    Req e;
    auto result = decode(body, e);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
  }
}

}  // namespace
