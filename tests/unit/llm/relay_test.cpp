/*
 * Tests LineSplitter, which gathers streamed chunks into lines the way a line scanner does and
 * fails once a line reaches its limit. It also tests chatUpstreamBody, which writes the fixed
 * request sent upstream, and chatMessagesOf, which pulls the page's messages value out of a body.
 */
#include <gtest/gtest.h>

#include "llm/chat_relay.h"
#include "llm/line_splitter.h"

namespace {

struct Split {
  std::vector<std::string> lines;
  bool ok = true;
};

// Feeds pieces in order and collects every line handed back. ok turns false once any feed fails.
// feed is called before the && check, so later pieces are still fed after a failure. finish
// flushes a last line that has no newline.
Split splitPieces(const std::vector<std::string>& pieces, size_t maxLine = LineSplitter::kMaxLine) {
  LineSplitter s(maxLine);
  Split out;
  auto take = [&](std::string_view line) { out.lines.emplace_back(line); };
  for (auto& p : pieces) out.ok = s.feed(p, take) && out.ok;
  s.finish(take);
  return out;
}

}  // namespace

TEST(LineSplitter, SplitsLikeAScannerOfLines) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V pieces;
    V want;
  } cases[] = {
      {"one piece", {"a\nb\n"}, {"a", "b"}},
      {"CR before newline dropped, others kept", {"a\r\nb\rc\n"}, {"a", "b\rc"}},
      {"blank lines are lines", {"\n\r\n\n"}, {"", "", ""}},
      {"last line without newline", {"a\nlast"}, {"a", "last"}},
      {"line across pieces", {"da", "ta: x", "\r", "\n"}, {"data: x"}},
      {"CR at a piece end is not yet a line end", {"a\r", "b\n"}, {"a\rb"}},
      {"empty input", {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = splitPieces(c.pieces);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.lines, c.want);
  }
}

// The limit counts line bytes without the newline, so with 8 the 8-byte "12345678" fails whether
// it arrives whole or split. After that failure no further lines come out, not even "b" or the
// unterminated remainder at finish.
TEST(LineSplitter, ALineAtTheLimitEndsTheSplitting) {
  // With a limit of 8, lines of up to 7 bytes pass, whether whole in one
  // piece or gathered over several.
  EXPECT_EQ(splitPieces({"1234567\nok\n"}, 8).lines, (std::vector<std::string>{"1234567", "ok"}));
  EXPECT_EQ(splitPieces({"123", "4567", "\n"}, 8).lines, (std::vector<std::string>{"1234567"}));
  for (auto pieces : {std::vector<std::string>{"a\n12345678\nb\n"}, std::vector<std::string>{"a\n1234", "5678", "\nb\n"},
                      std::vector<std::string>{"a\n1234", "5678"}}) {
    auto got = splitPieces(pieces, 8);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.lines, std::vector<std::string>{"a"});
  }
}

TEST(ChatUpstreamBody, HasExactlyItsFiveMembersInOrder) {
  // The output is exact bytes: messages as given (null here), stream true, temperature 0.7,
  // max_tokens 2048, and enable_thinking taken from the second argument.
  EXPECT_EQ(chatUpstreamBody(nullptr, false),
            R"({"messages":null,"stream":true,"temperature":0.7,"max_tokens":2048,)"
            R"("chat_template_kwargs":{"enable_thinking":false}})");
  EXPECT_EQ(chatUpstreamBody(Json::parse(R"([{"role":"user","content":"x"}])"), true),
            R"({"messages":[{"role":"user","content":"x"}],"stream":true,"temperature":0.7,"max_tokens":2048,)"
            R"("chat_template_kwargs":{"enable_thinking":true}})");
}

// The messages key matches regardless of case, and its value is kept as sent, whatever its type
// and with object keys unsorted ("z" before "b"). When the key is missing the result is null, and
// leading whitespace and trailing text are ignored.
TEST(ChatMessagesOf, KeepsThePagesValueAsSent) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"think":true,"messages":[{"role":"user","content":"z","a":1}]})", R"([{"role":"user","content":"z","a":1}])"},
      {R"({"Messages":"any value"})", R"("any value")"},
      {R"({"think":true})", "null"},
      {R"(  {"messages":{"z":1,"b":2}} trailing)", R"({"z":1,"b":2})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(toJSON(chatMessagesOf(c.body)), c.want);
  }
}
