/*
 * Tests how a tool call is found in a model reply, parsed into a name and arguments, and
 * classified as needing approval or not.
 */
#include "agent/tool_call.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolCallPattern, FindsTheFirstReadableBlock) {
  RE2 pattern(kToolCallPattern);
  // The pattern must compile in RE2 before findToolCall can use it.
  ASSERT_TRUE(pattern.ok());
  struct Case {
    std::string reply;
    std::optional<std::string> object;
  };
  // From these cases: the first tag pair whose content is an object wins, surrounding whitespace
  // is trimmed, and the object ends at the first "}" followed by a closing tag, so an unclosed
  // object swallows the next block and a missing closing tag finds nothing.
  const std::vector<Case> cases = {
      {"Just an answer.", std::nullopt},
      {"Let me look.\n<tool_call>{\"name\":\"list_dir\",\"arguments\":{}}</tool_call>",
       R"({"name":"list_dir","arguments":{}})"},
      {"<tool_call>\n  {\"name\":\"a\"}\n</tool_call>", R"({"name":"a"})"},
      // Line breaks inside the object are matched.
      {"<tool_call>{\"name\":\"a\",\n\"arguments\":{\"x\":1}}</tool_call>", "{\"name\":\"a\",\n\"arguments\":{\"x\":1}}"},
      // Only the first of two blocks.
      {"<tool_call>{\"name\":\"one\"}</tool_call><tool_call>{\"name\":\"two\"}</tool_call>", R"({"name":"one"})"},
      // A pair without an object is passed over.
      {"<tool_call>nothing</tool_call> then <tool_call>{\"name\":\"b\"}</tool_call>", R"({"name":"b"})"},
      // An object that never closes runs on into the next block.
      {"<tool_call>{\"name\":\"a\" </tool_call><tool_call>{\"name\":\"b\"}</tool_call>",
       "{\"name\":\"a\" </tool_call><tool_call>{\"name\":\"b\"}"},
      {"<tool_call>{\"name\":\"a\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(findToolCall(pattern, c.reply), c.object);
  }
}

TEST(ToolCall, ParsesOnlyValidCalls) {
  // Unknown top-level fields such as extra are ignored.
  auto call = parseToolCall(R"({"name":"run_command","arguments":{"command":"ls","n":2},"extra":1})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "run_command");
  EXPECT_EQ(call->arguments, SortedJson::parse(R"({"command":"ls","n":2})"));

  auto bare = parseToolCall(R"({"name":"screenshot"})");
  ASSERT_TRUE(bare);
  // A missing arguments field and an explicit null both parse and leave arguments null.
  EXPECT_TRUE(bare->arguments.is_null());
  ASSERT_TRUE(parseToolCall(R"({"name":"screenshot","arguments":null})"));

  // Rejected: a trailing comma, arguments that are an array or a string, a non-string name, text
  // after the object, and cut-off JSON.
  for (std::string bad : {R"({"name":"a","arguments":{},})", R"({"name":"a","arguments":[1]})",
                          R"({"name":"a","arguments":"x"})", R"({"name":5})", R"({"name":"a"} x })", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseToolCall(bad));
  }
}

TEST(ToolCall, ApprovalIsForToolsThatChangeTheMachine) {
  // Matching is exact and case-sensitive: run_command counts but run_commands does not, and the
  // mouse_ prefix counts even alone while bare mouse or xmouse_click does not.
  for (std::string name : {"write_file", "run_command", "mouse_click", "mouse_", "keyboard_type", "keyboard_press"})
    EXPECT_TRUE(toolNeedsApproval(name)) << name;
  for (std::string name : {"list_dir", "read_file", "screenshot", "list_windows", "Run_Command", "WRITE_FILE",
                           "mouse", "run_commands", "xmouse_click", ""})
    EXPECT_FALSE(toolNeedsApproval(name)) << name;
}

}  // namespace
