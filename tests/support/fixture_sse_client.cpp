#include "support/fixture_sse_client.h"

#include <chrono>

#include "platform/http_client.h"

SSEStream::SSEStream(const std::string& url, const std::string& body) {
  m_thread = std::thread([this, url, body] {
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.body = body;
    req.headers = {testAuthHeader()};
    req.cancel = &m_cancel;
    (void)httpStream(
        req, [](const HttpResponse&) { return true; },
        [this](std::string_view piece) {
          std::lock_guard lock(m_mu);
          m_buffer.append(piece);
          for (size_t end; (end = m_buffer.find("\n\n")) != std::string::npos;) {
            for (auto& e : parseSSE(m_buffer.substr(0, end + 2))) m_events.push_back(e);
            m_buffer.erase(0, end + 2);
          }
          m_cv.notify_all();
          return true;
        });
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
  m_cv.wait_for(lock, std::chrono::seconds(300), [&] { return !m_events.empty() || m_ended; });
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
