#pragma once
// LLMManager: owns the local model server process (llama-server on
// 127.0.0.1:<port>) and relays chat streams to it.
//
// Lifecycle of the recorded server, as the manager sees it:
//
//   Idle --Start: launch--> Launched --process exits (watcher) / Stop--> Idle
//
// There is no "healthy" state: readiness is only reported through Start's
// message, and IsRunning() is true from launch on, also while the server is
// still loading its model.
//
// Thread model: every method may be called from any thread. Launches are
// serialised (a second Start waits for the first one's launch, never for its
// health wait), so at most one server is ever alive and it is always the
// recorded one. IsRunning() and Stop() stay answerable while a Start waits
// for health. Each launched process has a watcher thread that clears the
// record when that process ends by itself.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/http.h"
#include "platform/cancel.h"
#include "platform/http_client.h"
#include "platform/owned_threads.h"

class EngineManager;

class LLMManager {
 public:
  //! Stands for an empty model id everywhere.
  static constexpr const char* kDefaultModelID = "deepseek-v4-pro-4b-q4";

  LLMManager(EngineManager& em, int port);
  LLMManager(const LLMManager&) = delete;
  //! Stops the server if one still runs and joins the watcher threads.
  ~LLMManager();

  EngineManager& em;
  const int port;

  struct StartResult {
    bool running = false;
    std::string message;
  };
  //! Starts the server for the model (empty: the default model), replacing a
  //! server of another model, then waits up to 18 s for its health check.
  //! `cancel` ends the health wait early (the reply is then "started (warming up)").
  StartResult Start(const std::string& modelID, const CancelToken* cancel = nullptr);
  //! Kills the model server if one runs and waits for it; safe when none runs.
  void Stop();
  //! True from a successful launch until the process ends or is stopped.
  bool IsRunning() const;
  //! "http://127.0.0.1:<port>"; the model server's paths are appended to it.
  std::string BaseURL() const;
  //! A request to the model server for `path` ("/v1/chat/completions"):
  //! BaseURL() + path, the current launch's key as "Authorization: Bearer",
  //! and never through a proxy. Every call to the server goes through here;
  //! the caller sets the method, adds its own headers (Content-Type) and the
  //! body, time limit and cancellation. The key changes with every launch and
  //! must never be logged or shown.
  HttpRequest modelServerRequest(std::string_view path) const;

  void HandleStart(Request& req, ResponseWriter& w);
  void HandleChatStream(Request& req, ResponseWriter& w);

  //! The record shared with the watcher threads, which may outlive this object.
  struct Record;

 private:
  void stopRecorded();
  std::shared_ptr<Record> m_rec;
  //! Serialises launches: held from the second running test to the recording.
  std::mutex m_launchMu;
  //! One watcher per launched process; declared last, so it is joined
  //! (after the destructor's Stop) before the rest goes.
  OwnedThreads m_watchers{"model server"};
};
