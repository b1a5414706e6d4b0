#include "engines/transfers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <optional>

namespace {

struct Event {
  std::string name;
  Json data;
};

// A listener that stops reading (a stalled client) must not make the queue
// grow without bound: beyond this many waiting events the oldest progress
// events are dropped; the final event is never dropped.
constexpr size_t kMaxQueued = 64;

struct Listener {
  std::deque<Event> queue;
};

}  // namespace

struct EngineManager::Transfers::Transfer {
  std::mutex mu;
  std::condition_variable cv;
  std::list<Listener*> listeners;
  std::optional<Event> lastProgress;
  std::optional<Event> final;

  void publish(Event e) {
    std::lock_guard lock(mu);
    bool isProgress = e.name == "progress";
    for (Listener* l : listeners) {
      if (isProgress && l->queue.size() >= kMaxQueued) {
        for (auto it = l->queue.begin(); it != l->queue.end(); ++it)
          if (it->name == "progress") {
            l->queue.erase(it);
            break;
          }
      }
      l->queue.push_back(e);
    }
    if (isProgress) lastProgress = std::move(e);
    else final = std::move(e);
    cv.notify_all();
  }
};

EngineManager::Transfers& transfersOf(EngineManager& em) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (!em.transfers) em.transfers = std::make_shared<EngineManager::Transfers>();
  return *em.transfers;
}

bool EngineManager::Transfers::running(const std::string& key) {
  std::lock_guard lock(m_running->mu);
  return m_running->byKey.count(key) > 0;
}

void EngineManager::Transfers::run(const std::string& key, TransferJob job, SSEWriter& sse, const CancelToken& cancel) {
  Listener me;
  std::shared_ptr<Transfer> t;
  {
    std::lock_guard lock(m_running->mu);
    if (auto it = m_running->byKey.find(key); it != m_running->byKey.end()) {
      t = it->second;
    } else {
      t = std::make_shared<Transfer>();
      m_running->byKey.emplace(key, t);
      // Listening starts before the job does, so the starter misses nothing.
      t->listeners.push_back(&me);
      m_threads.start("transfer", [registry = m_running, key, t, job = std::move(job)] {
        TransferProgress progress = [&t](double percent, const std::string& message) {
          Json data;
          data["percent"] = percent;
          data["message"] = message;
          t->publish({"progress", std::move(data)});
        };
        std::expected<void, std::string> result;
        try {
          result = job(progress);
        } catch (const std::exception& e) {
          result = std::unexpected(std::string(e.what()));
        }
        {
          // Leave the registry before the final event, so a request that
          // arrives after the end starts a fresh job instead of joining a
          // finished one.
          std::lock_guard lock(registry->mu);
          registry->byKey.erase(key);
        }
        Json data;
        if (result) {
          data["ok"] = true;
          t->publish({"done", std::move(data)});
        } else {
          data["error"] = result.error();
          t->publish({"error", std::move(data)});
        }
      });
    }
  }
  {
    std::lock_guard lock(t->mu);
    if (std::find(t->listeners.begin(), t->listeners.end(), &me) == t->listeners.end()) {
      if (t->lastProgress) me.queue.push_back(*t->lastProgress);
      if (t->final) me.queue.push_back(*t->final);
      t->listeners.push_back(&me);
    }
  }
  auto wake = cancel.onCancel([t] {
    std::lock_guard lock(t->mu);
    t->cv.notify_all();
  });
  for (;;) {
    std::deque<Event> batch;
    {
      std::unique_lock lock(t->mu);
      t->cv.wait(lock, [&] { return !me.queue.empty() || cancel.cancelled(); });
      if (me.queue.empty()) break;  // cancelled: the client is gone
      batch.swap(me.queue);
    }
    bool last = false;
    for (auto& e : batch) {
      sse.Send(e.name, e.data);
      last = e.name != "progress";
    }
    if (last) break;
  }
  std::lock_guard lock(t->mu);
  t->listeners.remove(&me);
}
