/*
 * Tests the JSON layer. toJSON escapes HTML-sensitive characters and line separators, replaces
 * invalid UTF-8 with U+FFFD, and writes numbers in shortest form. Json objects keep insertion
 * order while SortedJson sorts keys. decodeRecord runs field bindings through a JsonReader and
 * reports errors in Go encoding/json wording. decodeJSON parses any value into SortedJson. Numbers
 * are range-checked against each target type, and nesting is limited to 10000 levels.
 */
#include "http/json.h"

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
  // The record prints keys in the order they were set, while the SortedJson map prints them in
  // sorted order.
  EXPECT_EQ(toJSON(record), R"({"zeta":1,"alpha":null})");
  SortedJson map;
  map["zeta"] = 1;
  map["alpha"] = true;
  EXPECT_EQ(toJSON(map), R"({"alpha":true,"zeta":1})");
}

// seed is a 64-bit target and extra takes any JSON value, so range checks can be seen on int,
// int64, float64 and nested values.
struct Req {
  std::string model;
  int steps = 0;
  bool think = false;
  double strength = 0;
  int64_t seed = 0;
  SortedJson extra;
};

// The "Req" passed here becomes the struct name in error messages.
std::expected<void, std::string> decode(const std::string& body, Req& r) {
  return decodeRecord(body, "Req", [&](JsonReader& j) {
    j.field("model", r.model);
    j.field("steps", r.steps);
    j.field("think", r.think);
    j.field("strength", r.strength);
    j.field("seed", r.seed);
    j.field("extra", r.extra);
  });
}

TEST(JsonReader, DecodesLikeTheGoDecoder) {
  Req r;
  // Keys match regardless of case, so "Think" sets think. Text after the first complete value is
  // ignored.
  ASSERT_TRUE(decode(R"({"model":"m","steps":4,"extra":[1],"Think":true} trailing garbage)", r));
  EXPECT_EQ(r.model, "m");
  EXPECT_EQ(r.steps, 4);
  EXPECT_TRUE(r.think);  // keys match without regard to case
  Req z;
  // A top-level null succeeds and leaves every member at its default.
  ASSERT_TRUE(decode("null", z));
  EXPECT_EQ(z.steps, 0);

  // Number errors name the literal when the target is numeric, such as "number 2.5" into int, and
  // omit it on a kind mismatch such as a number into the string model. 2147483648 and -2147483649
  // fall just outside a 32-bit int, and 2^63 just outside int64. A 1e400 nested in extra is
  // reported against Req.extra as float64. At the top level, 1e400 is reported as the wrong kind
  // for main.Req while 1e99999 is reported as out of float64 range. 10001 nested arrays hit the
  // depth limit.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"", "EOF"},
      {"   \n", "EOF"},
      {"{\"model\":", "unexpected EOF"},
      {"nope", "invalid character 'o' looking for beginning of value"},
      {R"({"steps":2.5})", "json: cannot unmarshal number 2.5 into Go struct field Req.steps of type int"},
      {R"({"steps":"4"})", "json: cannot unmarshal string into Go struct field Req.steps of type int"},
      {R"({"model":3})", "json: cannot unmarshal number into Go struct field Req.model of type string"},
      {"[1]", "json: cannot unmarshal array into Go value of type main.Req"},
      {R"({"model":2.5})", "json: cannot unmarshal number into Go struct field Req.model of type string"},
      // Out of range: an error naming the field, never a silently cut value.
      {R"({"strength":1e400})", "json: cannot unmarshal number 1e400 into Go struct field Req.strength of type float64"},
      {R"({"strength":-1E+400})", "json: cannot unmarshal number -1E+400 into Go struct field Req.strength of type float64"},
      {R"({"steps":1e400})", "json: cannot unmarshal number 1e400 into Go struct field Req.steps of type int"},
      {R"({"model":1e400})", "json: cannot unmarshal number into Go struct field Req.model of type string"},
      {R"({"extra":{"a":[1,1e400]}})", "json: cannot unmarshal number 1e400 into Go struct field Req.extra of type float64"},
      {R"({"steps":4294967297})", "json: cannot unmarshal number 4294967297 into Go struct field Req.steps of type int"},
      {R"({"steps":2147483648})", "json: cannot unmarshal number 2147483648 into Go struct field Req.steps of type int"},
      {R"({"steps":-2147483649})", "json: cannot unmarshal number -2147483649 into Go struct field Req.steps of type int"},
      {R"({"seed":9223372036854775808})", "json: cannot unmarshal number 9223372036854775808 into Go struct field Req.seed of type int"},
      {"1e400", "json: cannot unmarshal number into Go value of type main.Req"},
      {"1e99999", "json: cannot unmarshal number 1e99999 into Go value of type float64"},
      {std::string(10001, '[') + std::string(10001, ']'), "exceeded max depth"},
  };
  // Each body fails with its exact message; the trace is cut to 80 characters because the deepest
  // body is 20002 bytes long.
  for (const auto& [body, message] : errors) {
    SCOPED_TRACE(body.substr(0, 80));
    Req e;
    auto result = decode(body, e);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
  }
}

TEST(JsonReader, NumbersAtTheEdgesOfTheirRange) {
  Req r;
  // Both minimums are accepted and 1e-400 underflows to 0. The unknown key's 1e400 is skipped
  // without a range error, because only bound fields are checked.
  ASSERT_TRUE(decode(R"({"steps":-2147483648,"seed":-9223372036854775808,"strength":1e-400,"unknown":1e400})", r));
  EXPECT_EQ(r.steps, INT32_MIN);
  EXPECT_EQ(r.seed, INT64_MIN);
  EXPECT_EQ(r.strength, 0);  // underflow reads as zero, as in Go
  // The maximum values of int32, int64 and float64 are accepted without error.
  ASSERT_TRUE(decode(R"({"steps":2147483647,"seed":9223372036854775807,"strength":1.7976931348623157e308})", r));
  EXPECT_EQ(r.steps, INT32_MAX);
  EXPECT_EQ(r.seed, INT64_MAX);
  EXPECT_EQ(r.strength, 1.7976931348623157e308);
  ASSERT_TRUE(decode(R"({"strength":0.1})", r));
  // The result is compared exactly against the double literal 0.1.
  EXPECT_EQ(r.strength, 0.1);  // read exactly, not through a wider type

  // Nesting up to Go's limit still decodes.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // 10000 levels of nesting is the deepest input that still decodes.
  auto value = decodeJSON(deep);
  ASSERT_TRUE(value);
  size_t depth = 0;
  // Descends through first elements while the value is an array, counting each level. The
  // innermost empty array counts and then ends the walk, giving exactly 10000.
  for (const SortedJson* v = &*value; v->is_array(); v = v->empty() ? nullptr : &v->front()) {
    ++depth;
    if (v->empty()) break;
  }
  EXPECT_EQ(depth, 10000u);
}

}  // namespace
