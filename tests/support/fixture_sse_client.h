#pragma once
// Event streams as tests read them: a parser for a whole body, and a client
// that reads a stream as it arrives, so a test can act on an event (answer
// an approval, disconnect) while the stream is still open.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cancel.h"
#include "platform/http_client.h"

//! One server-sent event.
struct SSEEvent {
  std::string event;
  std::string data;
};
//! Splits an event-stream body into its events.
std::vector<SSEEvent> parseSSE(const std::string& body);

class SSEStream {
 public:
  //! POSTs `body` to `url` and starts reading the events. The headers
  //! default to the default test server's access key.
  SSEStream(const std::string& url, const std::string& body,
            std::vector<std::pair<std::string, std::string>> headers = {});
  ~SSEStream();
  SSEStream(const SSEStream&) = delete;

  //! The next event, or nothing when the stream ended (or 300 s passed).
  std::optional<SSEEvent> next();
  //! Closes the connection, as a page that goes away does.
  void disconnect();
  //! Reads the remaining events until the stream ends.
  std::vector<SSEEvent> rest();
  //! The response's status and headers, once they arrived (status 0 when the
  //! stream ended without an answer).
  HttpResponse head();

 private:
  CancelToken m_cancel;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::string m_buffer;
  std::deque<SSEEvent> m_events;
  std::optional<HttpResponse> m_head;
  bool m_ended = false;
  std::thread m_thread;
};
