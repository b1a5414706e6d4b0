/*
 * Parses event-stream text into event and data pairs, and runs each SSEStream's POST on its own
 * thread, whose callbacks store the response head and every complete event under a mutex and wake
 * readers. next() and head() wait on that condition variable until something arrives or the stream
 * ends; the destructor cancels the request and joins the thread.
 */
#include "support/fixture_sse_client.h"

#include <chrono>

#include "support/test_server.h"

namespace {
constexpr auto kLongestWait = std::chrono::seconds(300);
}  // namespace

std::vector<SSEEvent> parseSSE(const std::string& body) {
  std::vector<SSEEvent> out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find("\n\n", pos);
    if (end == std::string::npos) end = body.size();
    std::string block = body.substr(pos, end - pos);
    // Blocks are split at blank lines; a final block without one is still parsed.
    pos = end + 2;
    SSEEvent ev;
    size_t lp = 0;
    bool any = false;
    while (lp < block.size()) {
      size_t le = block.find('\n', lp);
      if (le == std::string::npos) le = block.size();
      std::string line = block.substr(lp, le - lp);
      lp = le + 1;
      // Only 'event: ' and 'data: ' lines count, each with its single space; a repeated data line
      // replaces the earlier one, and a block with neither yields no event.
      if (line.rfind("event: ", 0) == 0) ev.event = line.substr(7), any = true;
      else if (line.rfind("data: ", 0) == 0) ev.data = line.substr(6), any = true;
    }
    if (any) out.push_back(ev);
  }
  return out;
}

SSEStream::SSEStream(const std::string& url, const std::string& body,
                     std::vector<std::pair<std::string, std::string>> headers) {
  if (headers.empty()) headers = {testAuthHeader()};
  m_thread = std::thread([this, url, body, headers = std::move(headers)] {
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.body = body;
    req.headers = headers;
    req.cancel = &m_cancel;
    (void)httpStream(
        req,
        [this](const HttpResponse& head) {
          std::lock_guard lock(m_mu);
          m_head = head;
          m_cv.notify_all();
          return true;
        },
        [this](std::string_view piece) {
          std::lock_guard lock(m_mu);
          m_buffer.append(piece);
          // Only events closed by a blank line are parsed; a partial one stays in the buffer until
          // later pieces complete it.
          for (size_t end; (end = m_buffer.find("\n\n")) != std::string::npos;) {
            for (auto& e : parseSSE(m_buffer.substr(0, end + 2))) m_events.push_back(e);
            m_buffer.erase(0, end + 2);
          }
          m_cv.notify_all();
          return true;
        });
    // Set however httpStream returns, so every waiting reader stops waiting.
    std::lock_guard lock(m_mu);
    m_ended = true;
    m_cv.notify_all();
  });
}

SSEStream::~SSEStream() {
  m_cancel.cancel();
  m_thread.join();
}

std::optional<SSEEvent> SSEStream::next() {
  std::unique_lock lock(m_mu);
  m_cv.wait_for(lock, kLongestWait, [&] { return !m_events.empty() || m_ended; });
  // Events queued before the end are still handed out; nothing comes back only once the queue is
  // empty.
  if (m_events.empty()) return std::nullopt;
  SSEEvent e = m_events.front();
  m_events.pop_front();
  return e;
}

void SSEStream::disconnect() { m_cancel.cancel(); }

std::vector<SSEEvent> SSEStream::rest() {
  std::vector<SSEEvent> out;
  while (auto e = next()) out.push_back(*e);
  return out;
}

HttpResponse SSEStream::head() {
  std::unique_lock lock(m_mu);
  m_cv.wait_for(lock, kLongestWait, [&] { return m_head.has_value() || m_ended; });
  return m_head.value_or(HttpResponse{});
}
