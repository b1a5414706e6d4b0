#pragma once
// The read end of a pipe from a child process, and the one reader every
// caller uses to drain it: chunk by chunk as the data comes, until end of
// file, the caller's cancellation or a deadline, without polling in a loop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/cancel.h"

//! Owns one read end; closes it on destruction. Move-only.
class ReadEnd {
 public:
  //! The operating system's handle (a descriptor on POSIX, a HANDLE on
  //! Windows) widened to an integer; only platform files look inside it.
  using Native = std::intptr_t;
  static constexpr Native kInvalid = -1;

  ReadEnd() = default;
  explicit ReadEnd(Native handle) : m_handle(handle) {}
  ReadEnd(ReadEnd&& o) noexcept : m_handle(o.m_handle) { o.m_handle = kInvalid; }
  ReadEnd& operator=(ReadEnd&& o) noexcept {
    if (this != &o) {
      close();
      m_handle = o.m_handle;
      o.m_handle = kInvalid;
    }
    return *this;
  }
  ReadEnd(const ReadEnd&) = delete;
  ReadEnd& operator=(const ReadEnd&) = delete;
  ~ReadEnd() { close(); }

  bool valid() const { return m_handle != kInvalid; }
  void close();
  Native native() const { return m_handle; }

  //! Blocks until some bytes arrive: their count, 0 at end of file, -1 on a
  //! failure. Interrupted reads are retried.
  std::ptrdiff_t read(char* buf, size_t size);
  //! Asks for a larger pipe buffer so a chatty writer can run ahead of a slow
  //! reader; false when the system keeps its own size.
  bool enlargeBuffer(size_t bytes);

 private:
  Native m_handle = kInvalid;
};

//! How a read ended.
enum class ReadOutcome {
  EndOfFile,  //!< every writer closed its end
  Cancelled,  //!< the cancellation fired first
  TimedOut,   //!< the deadline passed first
  Stopped,    //!< the chunk handler asked to stop
  Failed,     //!< the system reported a read error
};

struct ReadLimits {
  const CancelToken* cancel = nullptr;  //!< none: only end of file ends the read
  std::optional<std::chrono::steady_clock::time_point> deadline;
  size_t chunkBytes = 64 * 1024;  //!< the largest piece handed over at once
};

//! Hands every chunk to `onChunk` as soon as it is read (never an empty one);
//! `onChunk` returns false to stop reading. Returns once the pipe ends, the
//! handler stops, the token fires or the deadline passes, whichever is first;
//! a writer that keeps the pipe open (a background job) cannot hold it.
ReadOutcome readChunks(ReadEnd& pipe, const ReadLimits& limits,
                       const std::function<bool(std::string_view)>& onChunk);
