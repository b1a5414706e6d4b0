// /api/chat/start and the model server's lifetime, against the fake
// llama-server on the fixed port 17781. These tests run one after another in
// this binary and every server stops its model server when it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <set>

#include "http/json.h"
#include "support/llm_fake.h"
#include "support/test_server.h"

namespace {

struct LlmServer {
  TempDir tmp;
  std::string log = tmp.path() + "/fake.jsonl";
  TestServer server;

  explicit LlmServer(std::vector<std::string> env = {}, bool withEngine = true)
      : server(options(std::move(env), withEngine, tmp.path() + "/fake.jsonl")) {}

  static ServerOptions options(std::vector<std::string> env, bool withEngine, const std::string& log) {
    ServerOptions o;
    o.env = std::move(env);
    o.env.push_back(withEngine ? pathWithFakes() : pathWithoutFakes());
    o.env.push_back("FAKE_LLAMA_LOG=" + log);
    return o;
  }

  SortedJson start(const std::string& body) {
    auto r = server.post("/api/chat/start", body);
    EXPECT_EQ(r.status, 200);
    return SortedJson::parse(r.body);
  }
  bool catalogRunning() {
    return SortedJson::parse(server.get("/api/models/catalog").body).at("llm_running").get<bool>();
  }
  std::vector<SortedJson> launches() { return fakeEvents(log, "launch"); }
  std::vector<int> alivePids() {
    std::vector<int> out;
    for (auto& l : launches())
      if (processAlive(l["pid"].get<int>())) out.push_back(l["pid"].get<int>());
    return out;
  }
};

SortedJson result(bool running, const std::string& message) { return {{"running", running}, {"message", message}}; }

std::vector<std::string> argsOf(const SortedJson& launch) {
  auto argv = launch["argv"].get<std::vector<std::string>>();
  return {argv.begin() + 1, argv.end()};
}

}  // namespace

TEST(LlmStart, EmptyBodyStartsTheDefaultModelWithItsProjector) {
  LlmServer s;
  auto files = installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4");
  ASSERT_EQ(files.size(), 2u);

  EXPECT_EQ(s.start(""), result(true, "ready"));
  auto launches = s.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(argsOf(launches[0]),
            (std::vector<std::string>{"-m", files[0], "--host", "127.0.0.1", "--port", "17781", "--ctx-size", "8192",
                                      "-ngl", "99", "--jinja", "--mmproj", files[1]}));
  EXPECT_TRUE(s.catalogRunning());

  EXPECT_EQ(s.start(R"({"model_id":"deepseek-v4-pro-4b-q4"})"), result(true, "already running"));
  EXPECT_EQ(s.launches().size(), 1u);
}

TEST(LlmStart, ProjectorLeftOutWhenAbsentAndSwitchingReplacesTheServer) {
  LlmServer s;
  // The default model with its projector missing, then a one-file model.
  installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4", 1);
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  for (const char* id : {"deepseek-v4-pro-4b-q4", "qwen3.5-2b-lite"}) {
    SCOPED_TRACE(id);
    // "ready" also proves the old server had let go of the port.
    EXPECT_EQ(s.start(std::string(R"({"model_id":")") + id + "\"}"), result(true, "ready"));
    auto args = argsOf(s.launches().back());
    EXPECT_EQ(std::count(args.begin(), args.end(), "--mmproj"), 0);
    EXPECT_EQ(args.back(), "--jinja");
    EXPECT_EQ(s.alivePids().size(), 1u);
  }
  EXPECT_EQ(s.launches().size(), 2u);
  EXPECT_EQ(s.alivePids(), std::vector<int>{s.launches().back()["pid"].get<int>()});
}

TEST(LlmStart, TheModelServerHasAFreshKeyPerLaunchAndRefusesCallsWithoutIt) {
  LlmServer s;
  installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4");
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  std::set<std::string> keys;
  for (const char* id : {"deepseek-v4-pro-4b-q4", "qwen3.5-2b-lite"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(s.start(std::string(R"({"model_id":")") + id + "\"}"), result(true, "ready"));
    int pid = s.launches().back()["pid"].get<int>();
    std::string key = environmentOf(pid, "LLAMA_API_KEY");
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // Never in the command line, which every user of the machine can read.
    EXPECT_EQ(commandLineOf(pid).find(key), std::string::npos);
    EXPECT_EQ(s.server.log().find(key), std::string::npos);
    keys.insert(key);

    const std::string refused = R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})";
    struct Case {
      const char* what;
      std::string method, path, authorization;
      long status;
    } cases[] = {
        {"health needs no key", "GET", "/health", "", 200},
        {"chat without the key", "POST", "/v1/chat/completions", "", 401},
        {"chat with another key", "POST", "/v1/chat/completions", "Bearer 0123", 401},
        {"chat with the bare key", "POST", "/v1/chat/completions", key, 200},
        {"chat with the key", "POST", "/v1/chat/completions", "Bearer " + key, 200},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      HttpRequest req;
      req.method = c.method;
      req.url = "http://127.0.0.1:17781" + c.path;
      if (c.method == "POST") req.body = R"({"messages":[{"role":"user","content":"hi"}]})";
      if (!c.authorization.empty()) req.headers = {{"Authorization", c.authorization}};
      req.timeout = std::chrono::seconds(30);
      req.proxy = HttpRequest::Proxy::Never;
      auto r = httpFetch(req);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->status, c.status);
      if (c.status == 401) {
        EXPECT_EQ(r->body, refused);
      }
    }
  }
  EXPECT_EQ(keys.size(), 2u) << "each launch has its own key";
}

TEST(LlmStart, FailuresSayWhyAndLeaveNoServerRunning) {
  {
    LlmServer s({}, /*withEngine=*/false);
    installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4");
    const auto noEngine = result(false, "llama-server binary not installed. Open Model Store to install llama.cpp.");
    // A body that does not decode counts as an empty id.
    for (const char* body : {"", "{", R"({"model_id":7})"}) {
      SCOPED_TRACE(body);
      EXPECT_EQ(s.start(body), noEngine);
    }
  }
  LlmServer s;
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  const std::string weights = s.server.dataDir() + "/models/" +
                              "DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf";
  struct Case {
    std::string body;
    SortedJson want;
  } cases[] = {
      {R"({"model_id":"no-such-model"})", result(false, "unknown model ID")},
      {R"({"model_id":"flux1-schnell-gguf"})",
       result(false, "model file not downloaded yet (" + s.server.dataDir() +
                         "/models/flux1-schnell-q4_0.gguf). Download it in Model Store.")},
      {R"({"model_id":""})",
       result(false, "model file not downloaded yet (" + weights + "). Download it in Model Store.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(s.start(R"({"model_id":"qwen3.5-2b-lite"})"), result(true, "ready"));
    int pid = s.launches().back()["pid"].get<int>();
    EXPECT_EQ(s.start(c.body), c.want);
    // The running server was stopped before the failed attempt.
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(s.catalogRunning());
  }
}

TEST(LlmStart, AServerThatDiesIsNoLongerRunning) {
  LlmServer s({"FAKE_LLAMA_EXIT_AFTER_MS=3000"});
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  EXPECT_EQ(s.start(R"({"model_id":"qwen3.5-2b-lite"})"), result(true, "ready"));
  EXPECT_TRUE(eventually([&] { return !s.catalogRunning(); }));
  // Asking again launches a fresh one.
  s.start(R"({"model_id":"qwen3.5-2b-lite"})");
  EXPECT_EQ(s.launches().size(), 2u);
}

TEST(LlmStart, SameModelIsAlreadyRunningAtOnceWhileLoading) {
  LlmServer s({"FAKE_LLAMA_HEALTH_DELAY_MS=8000"});
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  const std::string body = R"({"model_id":"qwen3.5-2b-lite"})";
  auto first = std::async(std::launch::async, [&] { return s.start(body); });
  ASSERT_TRUE(eventually([&] { return s.catalogRunning(); }));
  EXPECT_EQ(s.start(body), result(true, "already running"));
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered only after loading";
  EXPECT_EQ(first.get(), result(true, "ready"));
  EXPECT_EQ(s.launches().size(), 1u);
}

TEST(LlmStart, ConcurrentStartsOfDifferentModelsLeaveOnlyTheRecordedServer) {
  LlmServer s({"FAKE_LLAMA_HEALTH_DELAY_MS=1500"});
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  installModelFiles(s.server.dataDir(), "deepseek-v4-pro-4b-q4");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto a = std::async(std::launch::async, [&] { return s.start(R"({"model_id":"qwen3.5-2b-lite"})"); });
    auto b = std::async(std::launch::async, [&] { return s.start(R"({"model_id":"deepseek-v4-pro-4b-q4"})"); });
    EXPECT_TRUE(a.get()["running"].get<bool>());
    EXPECT_TRUE(b.get()["running"].get<bool>());
    EXPECT_EQ(s.alivePids().size(), 1u);
    EXPECT_TRUE(s.catalogRunning());
    // Stopping the recorded server must leave nothing behind: no launched
    // server went unrecorded.
    EXPECT_EQ(s.start(R"({"model_id":"no-such-model"})"), result(false, "unknown model ID"));
    EXPECT_TRUE(s.alivePids().empty());
  }
}

TEST(LlmStart, NoHealthWithinTheWaitStillCountsAsStarted) {
  // The server never turns healthy and exits during the wait.
  LlmServer s({"FAKE_LLAMA_HEALTH_STATUS=503", "FAKE_LLAMA_EXIT_AFTER_MS=1000"});
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  EXPECT_EQ(s.start(R"({"model_id":"qwen3.5-2b-lite"})"), result(true, "started (warming up)"));
  EXPECT_FALSE(s.catalogRunning());
}

TEST(LlmLifetime, InterruptStopsTheModelServer) {
  LlmServer s;
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  ASSERT_EQ(s.start(R"({"model_id":"qwen3.5-2b-lite"})"), result(true, "ready"));
  int pid = s.launches().back()["pid"].get<int>();
  auto status = s.server.interrupt();
  EXPECT_EQ(status.exitCode(), 0);
  // Stop has waited for it before the workstation exited.
  EXPECT_FALSE(processAlive(pid));
}

TEST(LlmLifetime, AKilledWorkstationLeavesNoModelServer) {
  LlmServer s;
  installModelFiles(s.server.dataDir(), "qwen3.5-2b-lite");
  ASSERT_EQ(s.start(R"({"model_id":"qwen3.5-2b-lite"})"), result(true, "ready"));
  int pid = s.launches().back()["pid"].get<int>();
  ::kill(static_cast<pid_t>(s.server.process().processId()), SIGKILL);
  s.server.process().wait();
  EXPECT_TRUE(eventually([&] { return !processAlive(pid); }));
}
