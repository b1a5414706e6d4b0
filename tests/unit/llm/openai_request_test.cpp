// The OpenAI endpoint's request reading: the body must reach the model
// server as the client wrote it, only without its `model` member.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/openai_request.h"

TEST(OpenAIRequest, RemovesOnlyTheTopLevelModelAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string body;
    std::string model;
    std::string upstream;
  };
  const std::vector<Case> cases = {
      {"first", R"({"model":"m","stream":true,"messages":[]})", "m", R"({"stream":true,"messages":[]})"},
      {"middle", R"({"a":1, "model" : "m" , "b":2})", "m", R"({"a":1, "b":2})"},
      {"last", R"({"a":1.50,"model":"m"})", "m", R"({"a":1.50})"},
      {"last, pretty", "{\n  \"a\": 1,\n  \"model\": \"m\"\n}", "m", "{\n  \"a\": 1}"},
      {"only", R"({ "model":"m" })", "m", R"({ })"},
      {"nested models stay", R"({"messages":[{"model":"x","content":"say \"model\": }"}],"model":"m"})", "m",
       R"({"messages":[{"model":"x","content":"say \"model\": }"}]})"},
      {"escaped key", R"({"mod\u0065l":"m","x":"\u00e9"})", "m", R"({"x":"\u00e9"})"},
      {"twice, the last wins", R"({"model":"a","x":[1,{"y":2}],"model":"b"})", "b", R"({"x":[1,{"y":2}]})"},
      {"absent", R"({"messages":[]})", "", R"({"messages":[]})"},
      {"null", R"({"model":null,"messages":[]})", "", R"({"messages":[]})"},
      {"similar keys stay", R"({"models":"a","Model":"b","model":"m"})", "m", R"({"models":"a","Model":"b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call must succeed; the streamed error text is printed only when it does not.
    auto got = parseOpenAIChatRequest(c.body);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->model, c.model);
    EXPECT_EQ(got->upstreamBody, c.upstream);
    // Whatever was cut, the remaining body must still be valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(got->upstreamBody));
  }
}

TEST(OpenAIRequest, RefusesWhatIsNotAChatRequest) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Empty or truncated text is "not valid JSON", an array is "not an object", and a non-string
  // model is rejected with its own message.
  for (const Case& c : {Case{"", "the request body is not valid JSON"}, Case{"{\"a\":", "the request body is not valid JSON"},
                        Case{"[1]", "the request body must be a JSON object"},
                        Case{R"({"model":7})", "the model must be a string"}}) {
    SCOPED_TRACE(c.body);
    auto got = parseOpenAIChatRequest(c.body);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}
