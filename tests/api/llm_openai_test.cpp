// The OpenAI-compatible endpoint, against the fake model server.
#include <gtest/gtest.h>

#include <fstream>

#include "http/json.h"
#include "platform/http_client.h"
#include "support/llm_fake.h"
#include "support/test_server.h"

namespace {

struct OpenAIServer : FakeModelWorkstation {
  using FakeModelWorkstation::FakeModelWorkstation;
  HttpResponse complete(const std::string& body) { return server.post("/v1/chat/completions", body); }
  //! The -m argument of each launch of the model server.
  std::vector<std::string> launchedModels() {
    std::vector<std::string> out;
    for (auto& e : fakeEvents(log, "launch")) {
      auto argv = e["argv"];
      for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == "-m") out.push_back(argv[i + 1]);
    }
    return out;
  }
};

const std::string kQwen = "qwen3.5-2b-lite";
const std::string kDeepSeek = "deepseek-v4-pro-4b-q4";

}  // namespace

TEST(LlmOpenAI, ModelsListTheLanguageModelsAndWhetherTheyAreOnDisk) {
  OpenAIServer s;
  auto weights = installModelFiles(s.server.dataDir(), kQwen);
  auto r = s.server.get("/v1/models");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  auto list = SortedJson::parse(r.body);
  EXPECT_EQ(list["object"], "list");
  ASSERT_EQ(list["data"].size(), 2u) << r.body;  // image and video models are not chat models
  struct Want {
    std::string id;
    bool downloaded;
  };
  for (size_t i = 0; i < 2; ++i) {
    Want want = i == 0 ? Want{kDeepSeek, false} : Want{kQwen, true};
    auto m = list["data"][i];
    EXPECT_EQ(m["id"], want.id);
    EXPECT_EQ(m["object"], "model");
    EXPECT_EQ(m["owned_by"], "local");
    EXPECT_EQ(m["downloaded"], want.downloaded);
    EXPECT_TRUE(m["created"].is_number_integer());
  }

  auto one = s.server.get("/v1/models/" + kQwen);
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(SortedJson::parse(one.body), list["data"][1]);
  for (std::string path : {"/v1/models/sdxl-turbo", "/v1/models/nope"}) {
    SCOPED_TRACE(path);
    auto missing = s.server.get(path);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(SortedJson::parse(missing.body)["error"]["code"], "model_not_found");
  }
}

// One client, two models: each request starts (or switches to) its model,
// and the answers come back exactly as the model server wrote them.
TEST(LlmOpenAI, CompletionsStartTheirModelAndPassAnswersThrough) {
  OpenAIServer s;
  auto qwen = installModelFiles(s.server.dataDir(), kQwen);
  auto deepseek = installModelFiles(s.server.dataDir(), kDeepSeek);
  const std::string plain = R"({"id":"x","choices":[{"message":{"role":"assistant","content":"a <b> & \u00e9"}}]})";
  const std::vector<std::string> raw = {"data: {\"a\":1}\r\n\r\n", "\n", "data: {\"b\"", ":2}\n\n", "data: [DONE]\n\n"};
  s.setScript(Json::array({{{"body", plain}}, {{"raw", raw}}}));

  // A plain answer; the body reaches the server without its model, every
  // other byte as the client wrote it.
  const std::string body = R"({"model":"qwen3.5-2b-lite", "messages":[{"role":"user","content":"hi"}],"temperature":0.20})";
  auto r = s.complete(body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, plain);
  ASSERT_EQ(s.launchedModels(), std::vector<std::string>{qwen[0]});
  EXPECT_EQ(s.requests().back()["body_text"], R"({"messages":[{"role":"user","content":"hi"}],"temperature":0.20})");

  // A streamed answer from the running model: no second launch, the event
  // stream byte for byte.
  r = s.complete(R"({"stream":true,"model":"qwen3.5-2b-lite","messages":[]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
  std::string joined;
  for (auto& piece : raw) joined += piece;
  EXPECT_EQ(r.body, joined);
  EXPECT_EQ(s.launchedModels().size(), 1u);
  EXPECT_EQ(s.requests().back()["body_text"], R"({"stream":true,"messages":[]})");

  // Another model: the running server is replaced (the new one counts its
  // requests from the first reply of the script again).
  s.setScript(Json::array({"Hello from DeepSeek"}));
  r = s.complete(R"({"model":"deepseek-v4-pro-4b-q4","stream":true,"messages":[]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("DeepSeek"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.substr(r.body.size() - 14), "data: [DONE]\n\n");
  EXPECT_EQ(s.launchedModels(), (std::vector<std::string>{qwen[0], deepseek[0]}));
  EXPECT_EQ(fakeEvents(s.log, "request").size(), 3u);

  // The page sees the switch too.
  auto catalog = SortedJson::parse(s.server.get("/api/models/catalog").body);
  EXPECT_EQ(catalog["llm_running"], true);
}

TEST(LlmOpenAI, ErrorsTakeTheOpenAIShape) {
  OpenAIServer s;
  installModelFiles(s.server.dataDir(), kQwen);
  const std::string deepseekFile = s.server.dataDir() + "/models/DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "the request body is not valid JSON"},
      {"no model", R"({"messages":[]})", 400,
       "You must provide a model parameter: one of the ids that GET /v1/models lists."},
      {"unknown model", R"({"model":"gpt-4o","messages":[]})", 404,
       "The model `gpt-4o` does not exist. Open Model Store to see the language models this workstation offers."},
      {"not a chat model", R"({"model":"sdxl-turbo","messages":[]})", 404,
       "The model `sdxl-turbo` does not exist. Open Model Store to see the language models this workstation offers."},
      {"model file absent", R"({"model":"deepseek-v4-pro-4b-q4","messages":[]})", 404,
       "model file not downloaded yet (" + deepseekFile + "). Download it in Model Store."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.complete(c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    auto e = SortedJson::parse(r.body)["error"];
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["type"], "invalid_request_error");
  }
  EXPECT_TRUE(fakeEvents(s.log, "launch").empty()) << "nothing started for a request that cannot be served";

  auto get = s.server.get("/v1/chat/completions");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("Allow"), "POST");
  auto unknown = s.server.get("/v1/embeddings");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(SortedJson::parse(unknown.body)["error"]["type"], "invalid_request_error");
  // A web page may not drive the endpoint from the user's browser.
  EXPECT_EQ(s.server.get("/v1/models", {{"Origin", "https://example.com"}}).status, 403);
  // Clients without the workstation's key learn why in the shape they read.
  auto noKey = s.server.get("/v1/models", {{"Authorization", "Bearer wrong-key-0123456789"}});
  EXPECT_EQ(noKey.status, 401);
  EXPECT_EQ(SortedJson::parse(noKey.body)["error"]["type"], "authentication_error");

  // The model server's own failure statuses pass through as it sent them.
  s.setScript(Json::array({{{"status", 400}, {"error", "bad messages"}}}));
  auto upstream = s.complete(R"({"model":"qwen3.5-2b-lite","messages":7})");
  EXPECT_EQ(upstream.status, 400);
  EXPECT_EQ(SortedJson::parse(upstream.body)["error"]["message"], "bad messages");
}

TEST(LlmOpenAI, NoEngineIsAServiceUnavailable) {
  OpenAIServer s(/*withEngine=*/false);
  installModelFiles(s.server.dataDir(), kQwen);
  auto r = s.complete(R"({"model":"qwen3.5-2b-lite","messages":[]})");
  EXPECT_EQ(r.status, 503);
  auto e = SortedJson::parse(r.body)["error"];
  EXPECT_EQ(e["message"], "llama-server binary not installed. Open Model Store to install llama.cpp.");
  EXPECT_EQ(e["type"], "server_error");
}

TEST(LlmOpenAI, AClientThatLeavesEndsTheUpstreamRequest) {
  OpenAIServer s;
  installModelFiles(s.server.dataDir(), kQwen);
  s.setScript(Json::array({{{"content", "a b c"}, {"hang_after", 2}}}));
  SSEStream page(s.server.url("/v1/chat/completions"), R"({"model":"qwen3.5-2b-lite","stream":true,"messages":[]})");
  // Both chunks arrive while the model server still holds the stream open:
  // they came flushed, one by one.
  ASSERT_TRUE(page.next());
  ASSERT_TRUE(page.next());
  page.disconnect();
  EXPECT_TRUE(eventually([&] { return !fakeEvents(s.log, "client_closed").empty(); }));
}
