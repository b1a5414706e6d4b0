#include "llm/line_splitter.h"

LineSplitter::LineSplitter(size_t maxLine) : m_max(maxLine) {
  // Allocated once per stream; it only grows for very long lines.
  m_partial.reserve(maxLine < kInitialBuffer ? maxLine : kInitialBuffer);
}
