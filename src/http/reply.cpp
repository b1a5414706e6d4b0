/*
 * Turns handler results into HTTP responses: JSON values and plain-text errors are written as one
 * whole body, while SSEWriter sends server-sent events on a response that stays open. newSSEWriter
 * sets the stream headers, so it is called before the first Send. Each Send writes one event block
 * and then flushes it when the writer can flush.
 */
#include "http/reply.h"

#include <string>

namespace {
template <typename J>
void writeJSONValue(ResponseWriter& w, int status, const J& value) {
  w.setHeader("Content-Type", "application/json");
  w.writeHeader(status);
  std::string text = toJSON(value);
  text += '\n';
  w.write(text);
}
}  // namespace

void writeJSON(ResponseWriter& w, int status, const Json& value) { writeJSONValue(w, status, value); }
void writeJSON(ResponseWriter& w, int status, const SortedJson& value) { writeJSONValue(w, status, value); }

void writeError(ResponseWriter& w, std::string_view message, int status) {
  // A Content-Length set earlier for another body would not match this message, so it is dropped.
  w.removeHeader("Content-Length");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string text(message);
  text += '\n';
  w.write(text);
}

// Whether the response can flush is asked once, here; on writers that cannot flush, Flush then
// does nothing.
SSEWriter::SSEWriter(ResponseWriter& w) : m_w(w), m_canFlush(w.canFlush()) {}

SSEWriter newSSEWriter(ResponseWriter& w) {
  w.setHeader("Content-Type", "text/event-stream");
  w.setHeader("Cache-Control", "no-cache");
  w.setHeader("Connection", "keep-alive");
  return SSEWriter(w);
}

void SSEWriter::Send(std::string_view event, const Json& payload) {
  std::string block = "event: ";
  block += event;
  block += "\ndata: ";
  block += toJSON(payload);
  block += "\n\n";
  m_w.write(block);
  Flush();
}

void SSEWriter::Flush() {
  if (m_canFlush) m_w.flush();
}

void sendProgress(SSEWriter& sse, double percent, std::string_view message) {
  Json p;
  p["percent"] = percent;
  p["message"] = std::string(message);
  sse.Send("progress", p);
}

void sendError(SSEWriter& sse, std::string_view message) {
  Json p;
  p["error"] = std::string(message);
  sse.Send("error", p);
}
