// /api/chat/stream: the relay between the page and the (fake) model server.
#include <gtest/gtest.h>

#include <fstream>

#include "http/json.h"
#include "platform/http_client.h"
#include "support/llm_fake.h"
#include "support/test_server.h"

namespace {

struct RelayServer : FakeModelWorkstation {
  using FakeModelWorkstation::FakeModelWorkstation;
  HttpResponse chat(const std::string& body) { return server.post("/api/chat/stream", body); }
};

std::vector<std::string> blocksOf(const std::string& body) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find("\n\n", pos);
    if (end == std::string::npos) end = body.size();
    out.push_back(body.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

std::string errorEvent(const std::string& message) {
  return "event: error\ndata: " + toJSON(Json{{"error", message}}) + "\n\n";
}

}  // namespace

TEST(LlmChatStream, StartsTheDefaultModelAndRelaysTheReply) {
  RelayServer s;
  installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4");
  s.setScript(Json::array({{{"reasoning", "Let me think"}, {"content", "Hello there"}}, "Again"}));
  // The image form of a user turn, with keys in the page's order and text
  // that the writer escapes.
  const std::string messages =
      R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
      R"({"type":"text","text":"what is <this> & that?"}]}])";

  auto r = s.chat(R"({"messages":)" + messages + "}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(fakeEvents(s.log, "launch").size(), 1u);

  auto blocks = blocksOf(r.body);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks.back(), "data: [DONE]");
  std::string content, reasoning;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i].rfind("data: {", 0), 0u) << blocks[i];
    auto delta = SortedJson::parse(blocks[i].substr(6))["choices"][0]["delta"];
    if (delta.contains("content") && delta["content"].is_string()) content += delta["content"];
    if (delta.contains("reasoning_content")) reasoning += delta["reasoning_content"];
  }
  EXPECT_EQ(content, "Hello there");
  EXPECT_EQ(reasoning, "Let me think");

  // The upstream body: exactly five members, the messages as sent.
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Authorised with the key the server was launched with.
  int pid = fakeEvents(s.log, "launch").back()["pid"].get<int>();
  EXPECT_EQ(reqs[0]["authorization"], "Bearer " + environmentOf(pid, "LLAMA_API_KEY"));
  EXPECT_TRUE(fakeEvents(s.log, "refused").empty());
  EXPECT_EQ(reqs[0]["body_text"].get<std::string>(),
            R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
            R"({"type":"text","text":"what is \u003cthis\u003e \u0026 that?"}]}],"stream":true,"temperature":0.7,)"
            R"("max_tokens":2048,"chat_template_kwargs":{"enable_thinking":false}})");

  // With the server running, the next request goes straight upstream.
  r = s.chat(R"({"think":true,"messages":[{"role":"user","content":"hi"}]})");
  EXPECT_NE(r.body.find("Again"), std::string::npos);
  EXPECT_EQ(fakeEvents(s.log, "launch").size(), 1u);
  EXPECT_EQ(s.requests().back()["body_text"].get<std::string>(),
            R"({"messages":[{"role":"user","content":"hi"}],"stream":true,"temperature":0.7,"max_tokens":2048,)"
            R"("chat_template_kwargs":{"enable_thinking":true}})");
}

TEST(LlmChatStream, LoopbackCallsIgnoreAProxyInTheEnvironment) {
  // A proxy that nobody answers on: the model server's health check, the
  // relay and the agent must all reach 127.0.0.1 directly.
  TempDir tmp;
  const std::string log = tmp.path() + "/fake.jsonl";
  ServerOptions o;
  o.env = {pathWithFakes(), "FAKE_LLAMA_LOG=" + log, "FAKE_LLAMA_REPLIES=[\"Hello through no proxy\"]", "DISPLAY="};
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    o.env.push_back(std::string(name) + "=http://127.0.0.1:9");
  for (const char* name : {"no_proxy", "NO_PROXY"}) o.env.push_back(std::string(name) + "=");
  TestServer server(o);
  installModelFiles(server.dataDir(), "deepseek-v4-pro-4b-q4");

  auto start = server.post("/api/chat/start", "{}");
  EXPECT_EQ(SortedJson::parse(start.body)["message"], "ready");
  auto chat = server.post("/api/chat/stream", R"({"messages":[{"role":"user","content":"hi"}]})");
  EXPECT_NE(chat.body.find("through"), std::string::npos) << chat.body;
  EXPECT_EQ(chat.body.find("event: error"), std::string::npos) << chat.body;
  auto agent = parseSSE(server.post("/api/agent/run", R"({"prompt":"hi"})").body);
  ASSERT_FALSE(agent.empty());
  EXPECT_EQ(agent[0].event, "assistant") << agent[0].data;
  EXPECT_EQ(fakeEvents(log, "request").size(), 2u);
}

TEST(LlmChatStream, RelaysEveryNonEmptyLineAndEndsQuietlyOnBrokenStreams) {
  RelayServer s;
  installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4");
  const std::string mib(1 << 20, 'm');
  const std::string fiveMiB(5 << 20, 'x');
  const std::string serverError = R"({"error":{"code":500,"message":"boom","type":"server_error"}})";
  struct Case {
    const char* name;
    Json reply;
    std::string want;
  } cases[] = {
      {"blank lines, CRLF and a last line without newline",
       {{"raw", {"data: a\r\n", "\r\n\n", "data: b\n\n\n", "data: [DONE]"}}},
       "data: a\n\ndata: b\n\ndata: [DONE]\n\n"},
      {"a line split over transfer chunks", {{"raw", {"data: hel", "lo\r", "\n\n"}}}, "data: hello\n\n"},
      {"a 1 MiB line grows the buffer", {{"raw", {"data: " + mib + "\n", "data: end\n"}}},
       "data: " + mib + "\n\ndata: end\n\n"},
      {"a 5 MiB line ends the relay without an error",
       {{"raw", {"data: first\n\n", "data: " + fiveMiB + "\n", "data: after\n\n"}}}, "data: first\n\n"},
      {"an error status becomes one error event", {{"status", 500}, {"error", "boom"}}, errorEvent(serverError)},
      {"a stream that breaks ends without an error", {{"raw", {"data: a\n\n", "data: b\n\n"}}, {"break_after", 1}},
       "data: a\n\n"},
  };
  Json script = Json::array();
  for (auto& c : cases) script.push_back(c.reply);
  s.setScript(script);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.chat(R"({"messages":[]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), c.want.size());
    EXPECT_TRUE(r.body == c.want) << r.body.substr(0, 300);
  }
}

TEST(LlmChatStream, AServerThatDropsTheRequestIsOneErrorEvent) {
  RelayServer s;
  installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4");
  s.setScript(Json::array({{{"exit", true}}}));
  auto events = parseSSE(s.chat(R"({"messages":[]})").body);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "error");
  EXPECT_NE(SortedJson::parse(events[0].data)["error"].get<std::string>(), "");
}

TEST(LlmChatStream, BadBodiesAndAMissingEngine) {
  RelayServer s(/*withEngine=*/false);
  struct Case {
    std::string body;
    std::string want;
  } bad[] = {
      {"", "EOF\n"},
      {"{", "unexpected EOF\n"},
      {R"({"think":"yes"})", "json: cannot unmarshal string into Go struct field ChatStreamRequest.think of type bool\n"},
  };
  for (auto& c : bad) {
    SCOPED_TRACE(c.body);
    auto r = s.chat(c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.want);
  }
  auto r = s.chat(R"({"messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, errorEvent("llama-server binary not installed. Open Model Store to install llama.cpp."));
}

TEST(LlmChatStream, AClientThatLeavesAbortsTheUpstreamRequest) {
  RelayServer s;
  installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4");
  // Two chunks, then the server holds the stream open until its client leaves.
  s.setScript(Json::array({{{"content", "a b c"}, {"hang_after", 2}}}));
  SSEStream page(s.server.url("/api/chat/stream"), R"({"messages":[]})");
  ASSERT_TRUE(page.next());
  ASSERT_TRUE(page.next());
  page.disconnect();
  EXPECT_TRUE(eventually([&] { return !fakeEvents(s.log, "client_closed").empty(); }));
}
