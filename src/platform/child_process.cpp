#include "platform/child_process.h"

// Ending a child is the same on every platform: kill it (its whole group or
// job), close our ends of its pipes so nothing it left behind can hold the
// wait, then reap it.

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (m_state) {
      killState(*m_state);
      m_out.close();
      m_err.close();
      waitState(*m_state);
    }
    m_state = std::move(o.m_state);
    m_out = std::move(o.m_out);
    m_err = std::move(o.m_err);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!m_state) return;
  killState(*m_state);
  m_out.close();
  m_err.close();
  waitState(*m_state);
}
