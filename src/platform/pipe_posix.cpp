#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/pipe.h"
#include "platform/unique_fd_posix.h"

void ReadEnd::close() {
  if (m_handle != kInvalid) ::close(static_cast<int>(m_handle));
  m_handle = kInvalid;
}

std::ptrdiff_t ReadEnd::read(char* buf, size_t size) {
  if (!valid()) return -1;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(m_handle), buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool ReadEnd::enlargeBuffer(size_t bytes) {
  return valid() && ::fcntl(static_cast<int>(m_handle), F_SETPIPE_SZ, static_cast<int>(bytes)) >= 0;
}

namespace {
// Milliseconds to hand to poll(): -1 without a deadline, rounded up so the
// wake-up never comes just before the deadline and spins.
int pollTimeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}
}  // namespace

ReadOutcome readChunks(ReadEnd& pipe, const ReadLimits& limits,
                       const std::function<bool(std::string_view)>& onChunk) {
  if (!pipe.valid()) return ReadOutcome::Failed;
  const int fd = static_cast<int>(pipe.native());
  // The cancellation may fire on another thread (the hang-up watcher): it
  // only signals an eventfd that this thread polls beside the pipe. The
  // callback owns the eventfd, so it never points into this frame.
  std::shared_ptr<UniqueFd> wake;
  CancelToken::Registration reg;
  if (limits.cancel) {
    wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake->valid()) return ReadOutcome::Failed;
    reg = limits.cancel->onCancel([wake] {
      uint64_t one = 1;
      (void)!::write(wake->get(), &one, sizeof one);
    });
  }
  std::string buf(limits.chunkBytes ? limits.chunkBytes : 1, '\0');
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake ? wake->get() : -1, POLLIN, 0}};
    int n = ::poll(fds, wake ? 2 : 1, pollTimeout(limits.deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::Failed;
    }
    if (wake && fds[1].revents) return ReadOutcome::Cancelled;
    if (n == 0) {
      if (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline) return ReadOutcome::TimedOut;
      continue;
    }
    std::ptrdiff_t got = pipe.read(buf.data(), buf.size());
    if (got < 0) return ReadOutcome::Failed;
    if (got == 0) return ReadOutcome::EndOfFile;
    if (!onChunk(std::string_view(buf.data(), static_cast<size_t>(got)))) return ReadOutcome::Stopped;
  }
}
