#pragma once
// Splits a byte stream that arrives in pieces into lines: a line ends at a
// newline, a carriage return right before it is dropped, and a last line
// without a newline still counts (see finish()). A line that grows past the
// limit is an error and ends the splitting. Single-threaded.
#include <cstddef>
#include <string>
#include <string_view>

class LineSplitter {
 public:
  static constexpr size_t kInitialBuffer = 64 * 1024;
  static constexpr size_t kMaxLine = 4 * 1024 * 1024;

  explicit LineSplitter(size_t maxLine = kMaxLine);

  //! Feeds one piece; `onLine` is called with every completed line (views
  //! are valid during the call only). Returns false once a line was too long;
  //! nothing more is delivered after that.
  template <typename OnLine>
  bool feed(std::string_view piece, OnLine&& onLine);
  //! Delivers a last unterminated line, if any.
  template <typename OnLine>
  void finish(OnLine&& onLine);

  bool tooLong() const { return m_tooLong; }

 private:
  static std::string_view trimCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  size_t m_max;
  std::string m_partial;  // the unterminated tail of earlier pieces
  bool m_tooLong = false;
};

template <typename OnLine>
bool LineSplitter::feed(std::string_view piece, OnLine&& onLine) {
  if (m_tooLong) return false;
  while (!piece.empty()) {
    size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      if (m_partial.size() + piece.size() >= m_max) {
        m_tooLong = true;
        m_partial.clear();
        return false;
      }
      m_partial.append(piece);
      return true;
    }
    if (m_partial.empty()) {
      // The common case: the whole line is inside this piece, no copy.
      if (nl >= m_max) {
        m_tooLong = true;
        return false;
      }
      onLine(trimCR(piece.substr(0, nl)));
    } else {
      if (m_partial.size() + nl >= m_max) {
        m_tooLong = true;
        m_partial.clear();
        return false;
      }
      m_partial.append(piece.substr(0, nl));
      onLine(trimCR(m_partial));
      m_partial.clear();
    }
    piece.remove_prefix(nl + 1);
  }
  return true;
}

template <typename OnLine>
void LineSplitter::finish(OnLine&& onLine) {
  if (m_tooLong || m_partial.empty()) return;
  onLine(trimCR(m_partial));
  m_partial.clear();
}
