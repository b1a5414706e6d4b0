/*
 * Decodes chunked transfer coding as bytes arrive. In the Data state, feed hands data bytes
 * straight to the callback. Every other line is gathered into m_line, and endLine reads it
 * according to m_state. The states run Size, Data, DataEnd and back to Size; a zero size leads
 * through Trailer to Done. A line may be split over any number of feed calls, because m_line and
 * m_state persist between them.
 */
#include "platform/chunked_body.h"

#include <algorithm>

#include "platform/text.h"

namespace {

// A size line with extensions, or a trailer, is short; a longer one is a
// peer that does not speak the coding.
constexpr size_t kMaxLine = 4096;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ChunkedBody::endLine() {
  std::string_view line = m_line;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  switch (m_state) {
    case State::Size: {
      line = trimSpace(line.substr(0, line.find(';')));
      // Fifteen hex digits are at most 2^60 - 1, so size * 16 + v cannot overflow; for example,
      // "1a" gives 1 * 16 + 10 = 26.
      if (line.empty() || line.size() > 15) return false;  // 15 hex digits stay far below overflow
      uint64_t size = 0;
      for (char c : line) {
        int v = hexValue(c);
        if (v < 0) return false;
        size = size * 16 + static_cast<uint64_t>(v);
      }
      m_left = size;
      m_state = size == 0 ? State::Trailer : State::Data;
      return true;
    }
    case State::DataEnd:
      if (!line.empty()) return false;
      m_state = State::Size;
      return true;
    case State::Trailer:
      // Trailer fields are read and dropped; only the empty line ends the body.
      if (line.empty()) m_state = State::Done;
      return true;
    default:
      return false;
  }
}

ChunkedBody::Step ChunkedBody::feed(std::string_view in, const std::function<bool(std::string_view)>& onData) {
  while (!in.empty() && m_state != State::Done) {
    if (m_state == State::Data) {
      // n is the smaller of what the chunk still needs and what was given; for example, 10 left
      // and 4 given passes 4 and leaves 6.
      size_t n = static_cast<size_t>(std::min<uint64_t>(m_left, in.size()));
      std::string_view piece = in.substr(0, n);
      in.remove_prefix(n);
      m_left -= n;
      if (m_left == 0) m_state = State::DataEnd;
      if (!onData(piece)) return Step::Stopped;
      continue;
    }
    size_t nl = in.find('\n');
    size_t take = nl == std::string_view::npos ? in.size() : nl;
    // The limit counts bytes gathered across calls, so a line that never gets its newline cannot
    // grow without bound.
    if (m_line.size() + take > kMaxLine) return Step::Bad;
    m_line.append(in.substr(0, take));
    if (nl == std::string_view::npos) return Step::More;
    in.remove_prefix(nl + 1);
    bool ok = endLine();
    m_line.clear();
    if (!ok) return Step::Bad;
  }
  return m_state == State::Done ? Step::Done : Step::More;
}
