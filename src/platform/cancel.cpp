#include "platform/cancel.h"

struct CancelToken::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
  long nextId = 1;
  std::map<long, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::map<long, std::function<void()>> callbacks;
  {
    std::lock_guard lock(m_state->mu);
    if (m_state->fired) return;
    m_state->fired = true;
    callbacks.swap(m_state->callbacks);
  }
  m_state->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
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
    this->~Registration();
    m_state = std::move(o.m_state);
    m_id = o.m_id;
  }
  return *this;
}

CancelToken::Registration::~Registration() {
  if (!m_state) return;
  std::lock_guard lock(m_state->mu);
  m_state->callbacks.erase(m_id);
  m_state.reset();
}
