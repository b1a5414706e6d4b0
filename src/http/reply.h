#pragma once
// The ways a handler answers: JSON, plain-text errors and event streams.
#include <string_view>

#include "http/http.h"
#include "http/json.h"

//! Content-Type application/json, the status, the value and a newline.
void writeJSON(ResponseWriter& w, int status, const Json& value);
void writeJSON(ResponseWriter& w, int status, const SortedJson& value);

//! A plain-text error: text/plain; charset=utf-8, nosniff, the status, then
//! the message and a newline.
void writeError(ResponseWriter& w, std::string_view message, int status);

//! One server-sent-events stream on one response. Each event is written as
//! "event: <name>\ndata: <json>\n\n" and flushed at once.
class SSEWriter {
 public:
  explicit SSEWriter(ResponseWriter& w);
  void Send(std::string_view event, const Json& payload);
  void Flush();
  ResponseWriter& writer() { return m_w; }

 private:
  ResponseWriter& m_w;
  bool m_canFlush;
};

//! Sets the stream headers (nothing is written until the first event).
SSEWriter newSSEWriter(ResponseWriter& w);

//! Sends the common events: "progress" {percent, message}, "error" {error}.
void sendProgress(SSEWriter& sse, double percent, std::string_view message);
void sendError(SSEWriter& sse, std::string_view message);
