#pragma once
// A client that reads an event stream as it arrives, so a test can act on an
// event (or disconnect) while the stream is still open.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/cancel.h"
#include "support/test_server.h"

class SSEStream {
 public:
  //! POSTs `body` to `url` (with the default test server's access key) and
  //! starts reading the events.
  SSEStream(const std::string& url, const std::string& body);
  ~SSEStream();
  SSEStream(const SSEStream&) = delete;

  //! The next event, or nothing when the stream ended (or 300 s passed).
  std::optional<SSEEvent> next();
  //! Closes the connection, as a page that goes away does.
  void disconnect();
  //! Reads the remaining events until the stream ends.
  std::vector<SSEEvent> rest();

 private:
  CancelToken m_cancel;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::string m_buffer;
  std::deque<SSEEvent> m_events;
  bool m_ended = false;
  std::thread m_thread;
};
