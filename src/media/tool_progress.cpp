#include "media/tool_progress.h"

#include <string>
#include <string_view>

#include "platform/text.h"

namespace {

// Collects the events of one read and writes them with one flush. The framing
// is the event writer's own ("event: …\ndata: …\n\n"); the payload is written
// by hand because a tool may print a hundred thousand lines, and building a
// JSON tree per line would cost more than the tool itself.
class ProgressBatch {
 public:
  ProgressBatch(SSEWriter& events, int start, int ceiling, int step)
      : m_events(events), m_p(start), m_ceiling(ceiling), m_step(step) {}

  void line(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view text = trimSpace(raw);
    if (text.empty()) return;
    if (m_p < m_ceiling) m_p += m_step;
    m_out += "event: progress\ndata: {\"percent\":";
    m_out += std::to_string(m_p);
    m_out += ",\"message\":";
    appendJSONString(m_out, text);
    m_out += "}\n\n";
  }

  void flush() {
    if (m_out.empty()) return;
    // A client that went away is noticed by the request's cancellation, which
    // stops the tool; until then the output is still read to its end.
    m_events.writer().write(m_out);
    m_events.Flush();
    m_out.clear();
  }

 private:
  SSEWriter& m_events;
  long long m_p;
  long long m_ceiling;
  long long m_step;
  std::string m_out;
};

}  // namespace

void relayToolProgress(SSEWriter& events, ReadEnd& output, int start, int ceiling, int step,
                       const CancelToken* cancel) {
  // A roomier pipe lets a chatty tool run ahead while a batch is being
  // written to the page, instead of waiting on every 64 KiB.
  output.enlargeBuffer(1 << 20);
  ProgressBatch batch(events, start, ceiling, step);
  std::string line;
  bool overlong = false;  // the current line passed the limit; drop it
  ReadLimits limits;
  limits.cancel = cancel;
  readChunks(output, limits, [&](std::string_view chunk) {
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!overlong) {
        if (line.size() + piece.size() > kMaxToolLine + 1) {  // +1: a CR before the LF
          overlong = true;
          line.clear();
        } else {
          line.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      if (!overlong && line.size() <= kMaxToolLine + (line.ends_with('\r') ? 1 : 0)) batch.line(line);
      line.clear();
      overlong = false;
      chunk.remove_prefix(nl + 1);
    }
    batch.flush();
    return true;
  });
  if (!overlong && !line.empty() && line.size() <= kMaxToolLine) batch.line(line);
  batch.flush();
}
