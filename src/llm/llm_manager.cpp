#include "llm/llm_manager.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "engines/catalog.h"
#include "engines/engine_manager.h"
#include "http/json.h"
#include "http/reply.h"
#include "llm/model_server.h"
#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/random.h"

using namespace std::chrono_literals;

struct LLMManager::Record {
  std::mutex mu;  // guards everything below
  std::optional<ChildProcess> cmd;
  bool running = false;
  std::string modelID;  // kept after a stop
  std::string apiKey;   // the key of the last launch
};

namespace {

constexpr auto kHealthWait = 18s;
constexpr auto kHealthPoll = 350ms;

bool pathStats(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Waits for one launched process to end, then clears the record if it still
// names that process (a Stop or a newer Start may have replaced it).
void watchProcess(OwnedThreads& watchers, std::shared_ptr<LLMManager::Record> rec,
                  std::shared_ptr<ChildProcess::State> proc) {
  watchers.start("llm-watcher", [rec = std::move(rec), proc = std::move(proc)] {
    ChildProcess::waitState(*proc);
    std::lock_guard lock(rec->mu);
    if (rec->cmd && rec->cmd->state() == proc) {
      rec->running = false;
      rec->cmd.reset();
    }
  });
}

}  // namespace

LLMManager::LLMManager(EngineManager& em, int port) : em(em), port(port), m_rec(std::make_shared<Record>()) {}

LLMManager::~LLMManager() { Stop(); }

std::string LLMManager::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port); }

namespace {
HttpRequest requestWithKey(const std::string& url, const std::string& key) {
  HttpRequest req;
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + key}};
  req.proxy = HttpRequest::Proxy::Never;
  return req;
}
}  // namespace

HttpRequest LLMManager::modelServerRequest(std::string_view path) const {
  std::string key;
  {
    std::lock_guard lock(m_rec->mu);
    key = m_rec->apiKey;
  }
  return requestWithKey(BaseURL() + std::string(path), key);
}

bool LLMManager::IsRunning() const {
  std::lock_guard lock(m_rec->mu);
  return m_rec->running && m_rec->cmd.has_value();
}

void LLMManager::Stop() {
  std::lock_guard launch(m_launchMu);
  stopRecorded();
}

void LLMManager::stopRecorded() {
  // The lock is held through the wait, so nobody sees a half-dead server as running.
  std::lock_guard lock(m_rec->mu);
  if (m_rec->cmd) {
    m_rec->cmd->kill();
    m_rec->cmd->wait();
  }
  m_rec->cmd.reset();
  m_rec->running = false;
}

LLMManager::StartResult LLMManager::Start(const std::string& requested, const CancelToken* cancel) {
  const std::string id = requested.empty() ? kDefaultModelID : requested;
  auto alreadyRunning = [&] {
    std::lock_guard lock(m_rec->mu);
    return m_rec->running && m_rec->cmd && m_rec->modelID == id;
  };
  // Answered at once, even while that server is still loading.
  if (alreadyRunning()) return {true, "already running"};

  std::shared_ptr<ChildProcess::State> launched;
  std::string key;
  {
    // Only one launch at a time: a concurrent Start either finds this one's
    // server recorded or replaces it, so no launched server goes unrecorded.
    std::lock_guard launch(m_launchMu);
    if (alreadyRunning()) return {true, "already running"};
    stopRecorded();

    std::string exe = em.FindLlamaServer();
    if (exe.empty()) return {false, "llama-server binary not installed. Open Model Store to install llama.cpp."};

    std::string modelPath, projectorPath;
    bool found = false;
    for (const auto& m : catalogModels()) {
      if (m.ID != id || m.Files.empty()) continue;
      modelPath = joinPath(em.Models, m.Files[0].filename);
      if (m.Files.size() >= 2) projectorPath = joinPath(em.Models, m.Files[1].filename);
      found = true;
      break;
    }
    if (!found) return {false, "unknown model ID"};
    if (!pathStats(modelPath))
      return {false, "model file not downloaded yet (" + modelPath + "). Download it in Model Store."};
    if (!projectorPath.empty() && !pathStats(projectorPath)) projectorPath.clear();

    // A fresh key per launch: whoever else on this machine reaches the port
    // cannot use the model without it.
    auto madeKey = secureRandomHex(kModelServerKeyBytes);
    if (!madeKey) return {false, madeKey.error()};
    key = std::move(*madeKey);

    SpawnOptions opts;
    opts.argv = {exe};
    for (auto& a : modelServerArgs(modelPath, projectorPath, port)) opts.argv.push_back(std::move(a));
    opts.envAdd = {std::string(kModelServerKeyEnv) + "=" + key};
    auto child = ChildProcess::spawn(opts);
    if (!child) return {false, child.error()};

    launched = child->state();
    {
      std::lock_guard lock(m_rec->mu);
      m_rec->cmd.emplace(std::move(*child));
      m_rec->modelID = id;
      m_rec->apiKey = key;
      m_rec->running = true;
    }
    watchProcess(m_watchers, m_rec, launched);
  }

  // A 200 only counts while our own process is the recorded one. Once a newer
  // Start has replaced it, the port answers for another model and this start
  // has nothing left to wait for; a process that merely ended keeps the full
  // wait, as the page expects "started (warming up)" after it.
  enum class Ours { Yes, Gone, Replaced };
  auto ours = [&] {
    std::lock_guard lock(m_rec->mu);
    if (!m_rec->cmd) return Ours::Gone;
    return m_rec->cmd->state() == launched ? Ours::Yes : Ours::Replaced;
  };
  const auto deadline = std::chrono::steady_clock::now() + kHealthWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cancel && cancel->cancelled()) break;
    if (auto o = ours(); o == Ours::Replaced) {
      break;
    } else if (o == Ours::Yes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The real server answers /health without the key; sending it anyway
      // costs nothing and keeps every call to the server alike.
      HttpRequest health = requestWithKey(BaseURL() + kHealthPath, key);
      health.timeout = std::max(left, 1ms);
      health.cancel = cancel;
      if (modelServerHealthy(std::move(health)) && ours() == Ours::Yes) return {true, "ready"};
    }
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= 0ms) break;
    auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<decltype(left)>(kHealthPoll, left));
    if (cancel) {
      if (!cancel->sleepFor(pause)) break;
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  return {true, "started (warming up)"};
}

void LLMManager::HandleStart(Request& req, ResponseWriter& w) {
  std::string modelID;
  // A body that does not decode counts as an empty id: the default model.
  if (!decodeRecord(req.body, "StartRequest", [&](JsonReader& r) { r.field("model_id", modelID); })) modelID.clear();
  auto result = Start(modelID, &req.cancel);
  Json reply;
  reply["running"] = result.running;
  reply["message"] = result.message;
  writeJSON(w, 200, reply);
}
