/*
 * Tests printedForm, which prints JSON values as text for the model, and approvalSummary, which
 * prints tool arguments and caps them in bytes.
 */
#include "agent/printed_form.h"

#include <gtest/gtest.h>

#include "agent/tool_call.h"

namespace {

TEST(PrintedForm, ValuesPrintLikeTheModelExpects) {
  // Numbers switch to exponent form below 0.0001 and from 1e6 upward, so 999999 stays but 1000000
  // prints 1e+06, and 3.0 loses its fraction. Strings print unquoted, null as <nil>, arrays
  // space-separated and objects as map[...] with keys in byte order, uppercase B before lowercase
  // a.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3", "3"},
      {"-12", "-12"},
      {"0.5", "0.5"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"999999", "999999"},
      {"123456.7", "123456.7"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"1.5e-05", "1.5e-05"},
      {"1e21", "1e+21"},
      {"1e100", "1e+100"},
      {"100.9", "100.9"},
      {"-0.25", "-0.25"},
      {"0", "0"},
      {"3.0", "3"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {R"("plain text")", "plain text"},
      {R"("")", ""},
      {"{}", "map[]"},
      {"[]", "[]"},
      {R"({"b":2,"a":"x","B":null})", "map[B:<nil> a:x b:2]"},
      {R"({"list":[1,"two",[3,{"k":false}]],"m":{"z":1e6,"y":0.1}})", "map[list:[1 two [3 map[k:false]]] m:map[y:0.1 z:1e+06]]"},
  };
  for (const auto& [json, printed] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(printedForm(SortedJson::parse(json)), printed);
  }
}

TEST(ApprovalSummary, PrintsArgumentsAndCutsAt120Bytes) {
  EXPECT_EQ(approvalSummary(SortedJson::parse(R"({"command":"dir"})")), "map[command:dir]");
  // A null argument value prints like an empty object.
  EXPECT_EQ(approvalSummary(SortedJson()), "map[]");
  EXPECT_EQ(approvalSummary(SortedJson::object()), "map[]");

  std::string content(200, 'x');
  std::string summary = approvalSummary(SortedJson{{"path", "a.txt"}, {"content", content}});
  // Past 120 bytes, the first 120 are kept and a three-byte marker follows.
  std::string expected = ("map[content:" + content).substr(0, 120) + "\xE2\x80\xA6";
  EXPECT_EQ(summary, expected);

  // Exactly 120 bytes is kept whole.
  std::string fits(120 - std::string("map[k:]").size(), 'y');
  EXPECT_EQ(approvalSummary(SortedJson{{"k", fits}}), "map[k:" + fits + "]");

  // The cut counts bytes, so it may split a character; the JSON writer later
  // turns the broken bytes into U+FFFD.
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "\xC3\xA9";  // é
  std::string cut = approvalSummary(SortedJson{{"tt", wide}});
  // The 7-byte prefix plus 120 bytes of two-byte characters exceeds 120, so 120 bytes are kept,
  // ending on a lead byte at index 119, plus the three-byte marker, 123 in all.
  EXPECT_EQ(cut.size(), 123u);
  EXPECT_EQ(cut.substr(0, 7), "map[tt:");
  EXPECT_EQ(cut.substr(119, 1), "\xC3");  // half of an é
}

}  // namespace
