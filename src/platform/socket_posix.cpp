/*
 * POSIX side of Socket: each handle is a file descriptor widened into the uintptr_t field. The
 * listen and connect helpers make close-on-exec descriptors bound to or aimed at 127.0.0.1.
 * acceptConnection wraps each accepted descriptor and sorts failures by errno.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"

// This file's way to reach Socket's private constructor from a raw descriptor.
struct SocketAccess {
  static Socket wrap(int fd) { return Socket(static_cast<uintptr_t>(fd)); }
};

namespace {
int fdOf(uintptr_t h) { return static_cast<int>(h); }
}  // namespace

void Socket::closeHandle() {
  if (valid()) ::close(fdOf(m_handle));
  m_handle = kInvalid;
}

bool Socket::sendAll(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A short send
    // leaves the rest for the next pass.
    ssize_t n = ::send(fdOf(m_handle), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<size_t> Socket::recvUntil(char* buf, size_t size,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    if (deadline) {
      // The remaining time is rounded up: 0.3 ms left polls for 1 ms rather than 0. Once nothing
      // is left it returns nothing without polling.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fdOf(m_handle), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      // Zero from poll is the timeout; a failed poll also gives nothing.
      if (r <= 0) return std::nullopt;
    }
    // Without a deadline the recv alone waits: one call per piece on streams.
    ssize_t n = ::recv(fdOf(m_handle), buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero from recv is the peer's end of input.
    if (n <= 0) return std::nullopt;
    return static_cast<size_t>(n);
  }
}

void Socket::shutdownBoth() { ::shutdown(fdOf(m_handle), SHUT_RDWR); }

void Socket::shutdownSend() { ::shutdown(fdOf(m_handle), SHUT_WR); }

void Socket::setNoDelay() {
  int one = 1;
  ::setsockopt(fdOf(m_handle), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int Socket::localPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // 0 means the bound address could not be read.
  if (::getsockname(fdOf(m_handle), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::expected<Socket, std::string> listenLoopbackTCP(int port) {
  // Port 0 is accepted here (the system picks one), unlike in connectLoopbackTCP.
  if (port < 0 || port > 65535) return std::unexpected("listen tcp: address " + std::to_string(port) + ": invalid port");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  // Wrapped at once so each early return below closes the descriptor.
  Socket s = SocketAccess::wrap(fd);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The listen backlog is 128 pending connections.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0)
    return std::unexpected("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + std::strerror(errno));
  return s;
}

std::expected<Socket, std::string> connectLoopbackTCP(int port) {
  std::string where = "dial tcp 127.0.0.1:" + std::to_string(port);
  if (port <= 0 || port > 65535) return std::unexpected(where + ": invalid port");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(where + ": socket: " + std::strerror(errno));
  Socket s = SocketAccess::wrap(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return std::unexpected(where + ": connect: " + std::strerror(errno));
  // Nagle's delay is turned off before the socket is handed back.
  s.setNoDelay();
  return s;
}

AcceptResult acceptConnection(Socket& listener) {
  AcceptResult r;
  // accept4 sets close-on-exec in the same call, so no child started meanwhile inherits the
  // descriptor.
  int fd = ::accept4(fdOf(listener.nativeHandle()), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    r.connection = SocketAccess::wrap(fd);
    return r;
  }
  // EINTR and ECONNABORTED mean retry, and descriptor or memory limits mean try again after a
  // pause. Any other errno ends accepting, with its text in `error`.
  if (errno == EINTR || errno == ECONNABORTED) {
    r.failure = AcceptFailure::Retry;
  } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
    r.failure = AcceptFailure::Exhausted;
  } else {
    r.failure = AcceptFailure::Closed;
    r.error = std::string("accept: ") + std::strerror(errno);
  }
  return r;
}
