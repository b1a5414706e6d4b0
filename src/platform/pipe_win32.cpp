// Read ends are named-pipe handles opened for overlapped I/O (see
// child_process_win32.cpp), so a read can wait on the pipe, the cancellation
// and a deadline together; anonymous pipes cannot.
#include <windows.h>

#include <memory>
#include <string>

#include "platform/pipe.h"

namespace {

HANDLE toHandle(ReadEnd::Native n) { return reinterpret_cast<HANDLE>(n); }

// A manual-reset event, closed by its owner.
struct Event {
  HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Event() = default;
  Event(const Event&) = delete;
  ~Event() {
    if (h) ::CloseHandle(h);
  }
};

DWORD waitMillis(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return INFINITE;
  auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

void ReadEnd::close() {
  if (m_handle != kInvalid) ::CloseHandle(toHandle(m_handle));
  m_handle = kInvalid;
}

std::ptrdiff_t ReadEnd::read(char* buf, size_t size) {
  if (!valid()) return -1;
  Event done;
  OVERLAPPED ov{};
  ov.hEvent = done.h;
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(toHandle(m_handle), buf, want, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  if (!::GetOverlappedResult(toHandle(m_handle), &ov, &got, TRUE))
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<std::ptrdiff_t>(got);
}

// The buffer size of a Windows pipe is fixed when the pipe is made (our
// pipes ask for a large one then).
bool ReadEnd::enlargeBuffer(size_t) { return false; }

ReadOutcome readChunks(ReadEnd& pipe, const ReadLimits& limits,
                       const std::function<bool(std::string_view)>& onChunk) {
  if (!pipe.valid()) return ReadOutcome::Failed;
  HANDLE h = toHandle(pipe.native());
  // The cancellation may fire on another thread; it only sets an event that
  // the callback co-owns, so it never points into this frame.
  std::shared_ptr<Event> wake;
  CancelToken::Registration reg;
  if (limits.cancel) {
    wake = std::make_shared<Event>();
    if (!wake->h) return ReadOutcome::Failed;
    reg = limits.cancel->onCancel([wake] { ::SetEvent(wake->h); });
  }
  Event done;
  if (!done.h) return ReadOutcome::Failed;
  std::string buf(limits.chunkBytes ? limits.chunkBytes : 1, '\0');
  for (;;) {
    if (wake && ::WaitForSingleObject(wake->h, 0) == WAIT_OBJECT_0) return ReadOutcome::Cancelled;
    OVERLAPPED ov{};
    ov.hEvent = done.h;
    ::ResetEvent(done.h);
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
    if (!::ReadFile(h, buf.data(), want, nullptr, &ov)) {
      DWORD e = ::GetLastError();
      if (e == ERROR_BROKEN_PIPE) return ReadOutcome::EndOfFile;
      if (e != ERROR_IO_PENDING) return ReadOutcome::Failed;
    }
    HANDLE waits[2] = {done.h, wake ? wake->h : nullptr};
    DWORD r = ::WaitForMultipleObjects(wake ? 2 : 1, waits, FALSE, waitMillis(limits.deadline));
    if (r != WAIT_OBJECT_0) {
      // Stop the read and let it settle before its buffer goes away.
      ::CancelIoEx(h, &ov);
      DWORD ignored = 0;
      bool completed = ::GetOverlappedResult(h, &ov, &ignored, TRUE);
      if (completed && ignored > 0 && !onChunk(std::string_view(buf.data(), ignored))) return ReadOutcome::Stopped;
      if (r == WAIT_OBJECT_0 + 1) return ReadOutcome::Cancelled;
      if (r == WAIT_TIMEOUT) return ReadOutcome::TimedOut;
      return ReadOutcome::Failed;
    }
    DWORD got = 0;
    if (!::GetOverlappedResult(h, &ov, &got, FALSE))
      return ::GetLastError() == ERROR_BROKEN_PIPE ? ReadOutcome::EndOfFile : ReadOutcome::Failed;
    if (got == 0) continue;  // a writer's zero-length write
    if (!onChunk(std::string_view(buf.data(), got))) return ReadOutcome::Stopped;
  }
}
