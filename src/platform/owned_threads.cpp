#include "platform/owned_threads.h"

#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include "platform/log.h"

struct OwnedThreads::State {
  struct Entry {
    std::thread thread;
    std::string name;
    bool finished = false;
  };
  std::string owner;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::list<Entry> entries;

  // Joins the entries that have finished; called with `mu` held, so it
  // only ever waits for a thread that is past its last use of the state.
  void reapFinished() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->finished && it->thread.get_id() != std::this_thread::get_id()) {
        it->thread.join();
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
};

OwnedThreads::OwnedThreads(std::string owner) : m_state(std::make_shared<State>()) {
  m_state->owner = std::move(owner);
}

OwnedThreads::~OwnedThreads() { joinFor(kDefaultGrace); }

void OwnedThreads::start(std::string name, std::function<void()> fn) {
  std::lock_guard lock(m_state->mu);
  m_state->reapFinished();
  auto& entry = m_state->entries.emplace_back();
  entry.name = name;
  // The entry is created before its thread, so the thread can mark it
  // finished however early it ends.
  entry.thread = std::thread([state = m_state, self = &entry, name = std::move(name), fn = std::move(fn)] {
    setCurrentThreadName(name);
    try {
      fn();
    } catch (const std::exception& e) {
      logLine(state->owner + ": thread " + name + " failed: " + e.what());
    } catch (...) {
      logLine(state->owner + ": thread " + name + " failed");
    }
    std::lock_guard lock(state->mu);
    self->finished = true;
    state->cv.notify_all();
  });
}

std::vector<std::string> OwnedThreads::joinFor(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::unique_lock lock(m_state->mu);
  const auto me = std::this_thread::get_id();
  auto allDone = [&] {
    for (auto& e : m_state->entries)
      if (!e.finished && e.thread.get_id() != me) return false;
    return true;
  };
  m_state->cv.wait_until(lock, deadline, allDone);
  m_state->reapFinished();
  std::vector<std::string> left;
  if (m_state->entries.empty()) return left;
  // Set aside for the rest of the process: see the header.
  auto* abandoned = new std::list<State::Entry>;
  abandoned->splice(abandoned->end(), m_state->entries);
  for (auto& e : *abandoned) {
    left.push_back(e.name);
    if (e.thread.get_id() != me)
      logLine(m_state->owner + ": thread " + e.name + " did not end within " + std::to_string(grace.count()) +
              " ms; leaving it to end with the process");
  }
  return left;
}

size_t OwnedThreads::running() const {
  std::lock_guard lock(m_state->mu);
  size_t n = 0;
  for (auto& e : m_state->entries) n += e.finished ? 0 : 1;
  return n;
}
