#include "platform/cancel.h"

#include <thread>

struct CancelToken::State {
  mutable std::mutex mu;
  std::condition_variable cv;       // the token fired
  std::condition_variable doneCv;   // a callback finished
  bool fired = false;
  long nextId = 1;
  std::map<long, std::function<void()>> callbacks;  // not yet run
  long runningId = 0;                               // the callback being run, if any
  std::thread::id firingThread;
};

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  State& s = *m_state;
  std::unique_lock lock(s.mu);
  if (s.fired) return;
  s.fired = true;
  s.firingThread = std::this_thread::get_id();
  s.cv.notify_all();
  // One callback at a time, each taken out of the table just before it runs:
  // a registration ended meanwhile is simply no longer there, and one whose
  // callback is running knows to wait for it.
  while (!s.callbacks.empty()) {
    auto node = s.callbacks.extract(s.callbacks.begin());
    s.runningId = node.key();
    lock.unlock();
    {
      struct Finish {
        State& s;
        std::unique_lock<std::mutex>& lock;
        ~Finish() {
          lock.lock();
          s.runningId = 0;
          s.doneCv.notify_all();
        }
      } finish{s, lock};
      // Destroyed before the callback counts as finished, so captured state
      // is released before a waiting registration returns.
      std::function<void()> fn = std::move(node.mapped());
      node = {};
      fn();
    }
  }
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(m_state->mu);
  return m_state->fired;
}

bool CancelToken::sleepFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(m_state->mu);
  return !m_state->cv.wait_for(lock, d, [&] { return m_state->fired; });
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> fn) const {
  Registration reg;
  {
    std::lock_guard lock(m_state->mu);
    if (!m_state->fired) {
      reg.m_id = m_state->nextId++;
      m_state->callbacks.emplace(reg.m_id, std::move(fn));
      reg.m_state = m_state;
      return reg;
    }
  }
  fn();
  return reg;
}

CancelToken::Registration::Registration(Registration&& o) noexcept
    : m_state(std::move(o.m_state)), m_id(o.m_id) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    m_state = std::move(o.m_state);
    m_id = o.m_id;
  }
  return *this;
}

CancelToken::Registration::~Registration() { reset(); }

void CancelToken::Registration::reset() {
  if (!m_state) return;
  State& s = *m_state;
  {
    std::unique_lock lock(s.mu);
    if (!s.callbacks.erase(m_id) && s.runningId == m_id && s.firingThread != std::this_thread::get_id())
      s.doneCv.wait(lock, [&] { return s.runningId != m_id; });
  }
  m_state.reset();
}
