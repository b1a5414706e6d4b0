#pragma once
// Long-running transfers (model downloads, engine installs) that belong to no
// single request.
//
// A transfer runs on its own thread, so it reaches its end when the page that
// started it goes away. Every request that asks for it while it runs (the
// first one included) is a listener: it streams the transfer's events until
// the transfer ends or the listener's client disconnects. A second click on
// the same model or engine therefore joins the running transfer instead of
// starting another writer of the same files.
//
// Lifecycle of one key: idle → running (listeners come and go) → idle again
// when the job returns; the next request for the key starts a fresh job.
// Thread-safe.
//
// The registry owns the transfer threads. Destroying it (with its
// EngineManager, at shutdown) waits a few seconds for running jobs; a job
// still running then is logged and left to end with the process. Nothing is
// lost that way: a download keeps its .part file for the next attempt.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engines/engine_manager.h"
#include "http/json.h"
#include "http/reply.h"
#include "platform/owned_threads.h"

//! Sends a "progress" event (percent, message) to every listener.
using TransferProgress = std::function<void(double percent, const std::string& message)>;
//! The work of one transfer; its result becomes the final "done" or "error".
using TransferJob = std::function<std::expected<void, std::string>(const TransferProgress&)>;

struct EngineManager::Transfers {
  //! Starts `job` under `key` unless a job with that key runs, then streams
  //! the events of the running job to `sse` until it ends ("done" {ok: true}
  //! or "error" {error}) or `cancel` fires. A listener that joins late first
  //! gets the latest progress event.
  void run(const std::string& key, TransferJob job, SSEWriter& sse, const CancelToken& cancel);

  //! Whether a job runs under `key` right now.
  bool running(const std::string& key);

  struct Transfer;
  //! The jobs running now, by key.
  struct Running {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Transfer>> byKey;
  };

 private:
  //! Shared with the transfer threads, which may outlive the registry.
  std::shared_ptr<Running> m_running = std::make_shared<Running>();
  OwnedThreads m_threads{"transfers"};
};

//! The manager's transfer registry, created on first use.
EngineManager::Transfers& transfersOf(EngineManager& em);
