// Loopback TCP over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mstcpip.h>

#include <mutex>

#include "platform/socket.h"
#include "platform/wide_win32.h"

// Turns a raw Winsock handle into a Socket that holds it from then on. Every socket this file
// returns to a caller goes through here.
struct SocketAccess {
  static Socket wrap(SOCKET s) { return Socket(static_cast<uintptr_t>(s)); }
};

namespace {

// Converts the handle stored in a Socket back to the Winsock type.
SOCKET sockOf(uintptr_t h) { return static_cast<SOCKET>(h); }

// Winsock is started once for the process and never stopped: sockets may
// be in use until the very end.
void startWinsock() {
  // call_once runs WSAStartup exactly once, even when the first sockets are opened on several
  // threads at the same time.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Reads WSAGetLastError, so it must be called straight after the failing call, before any other
// Winsock call.
std::string socketErrorText() { return windowsErrorText(static_cast<unsigned long>(::WSAGetLastError())); }

}  // namespace

// Closes only a valid handle, then marks it invalid so that a second call does nothing.
void Socket::closeHandle() {
  if (valid()) ::closesocket(sockOf(m_handle));
  m_handle = kInvalid;
}

// send may take fewer bytes than offered, so the loop drops the part that was sent and goes on.
// Empty data returns true without a send. Any error other than an interrupt returns false, and
// part of the data may already be gone.
bool Socket::sendAll(std::string_view data) {
  while (!data.empty()) {
    // Caps each send at 2^30 bytes so the length fits in an int; 3 GiB goes out in at least three
    // sends.
    int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
    int n = ::send(sockOf(m_handle), data.data(), chunk, 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<size_t> Socket::recvUntil(char* buf, size_t size,
                                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  // The time left is worked out again on each pass, so retrying after an interrupt never stretches
  // the deadline. Timeouts, errors and a closed peer (recv giving 0) all return nullopt.
  for (;;) {
    int wait = -1;
    if (deadline) {
      // Rounding up means 0.4 ms left waits 1 ms instead of 0, which would poll without waiting. A
      // deadline already passed returns before polling.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // -1 waits without end. The cap of 10^9 ms keeps the wait within an int.
      wait = static_cast<int>(std::min<long long>(left.count(), 1'000'000'000));
    }
    // Hang-up and error states also wake the poll; the recv that follows then returns 0 or an
    // error.
    WSAPOLLFD p{sockOf(m_handle), POLLRDNORM, 0};
    int r = ::WSAPoll(&p, 1, wait);
    if (r == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
    if (r <= 0) return std::nullopt;
    int n = ::recv(sockOf(m_handle), buf, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
    if (n <= 0) return std::nullopt;
    return static_cast<size_t>(n);
  }
}

namespace {

// Winsock's shutdown leaves a thread blocked in accept on a listening socket
// waiting; a connection of our own to it wakes that thread, which then finds
// the server closed.
void wakeAccept(SOCKET listener) {
  // getsockname gives the listener's own loopback address and port, which is the address to dial.
  // Every failure is ignored, since waking is best effort.
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  // The temporary socket is not inheritable, so a child process started meanwhile cannot keep it.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return;
  ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::closesocket(s);
}

}  // namespace

// SO_ACCEPTCONN tells a listening socket from a connected one. A listener is only woken, not shut
// down or closed. A connection is shut down in both directions.
void Socket::shutdownBoth() {
  SOCKET s = sockOf(m_handle);
  BOOL listening = FALSE;
  int len = sizeof listening;
  if (::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &len) == 0 && listening) {
    wakeAccept(s);
    return;
  }
  ::shutdown(s, SD_BOTH);
}

// Half-close: the peer sees end of stream, while this side can still receive.
void Socket::shutdownSend() { ::shutdown(sockOf(m_handle), SD_SEND); }

// Turns off Nagle's algorithm so that small writes leave at once. Failure is ignored.
void Socket::setNoDelay() {
  BOOL one = TRUE;
  ::setsockopt(sockOf(m_handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// Returns 0 when the address cannot be read. After listening on port 0, this gives the port the
// system chose.
int Socket::localPort() const {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(sockOf(m_handle), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::expected<Socket, std::string> listenLoopbackTCP(int port) {
  // Port 0 is accepted here and lets the system pick a free port.
  if (port < 0 || port > 65535) return std::unexpected("listen tcp: address " + std::to_string(port) + ": invalid port");
  startWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected("socket: " + socketErrorText());
  Socket owned = SocketAccess::wrap(s);
  // Not SO_REUSEADDR: on Windows it lets another program bind the same port
  // and take our connections. Exclusive use is the safe form.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 128) != 0)
    return std::unexpected("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + socketErrorText());
  return owned;
}

std::expected<Socket, std::string> connectLoopbackTCP(int port) {
  std::string where = "dial tcp 127.0.0.1:" + std::to_string(port);
  // Unlike listening, port 0 is refused, because there is nothing to dial there.
  if (port <= 0 || port > 65535) return std::unexpected(where + ": invalid port");
  startWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(where + ": socket: " + socketErrorText());
  Socket owned = SocketAccess::wrap(s);
  // Windows answers a refused connection with SYN retries, about 2 s on
  // loopback; a model server that is still starting should be found closed
  // at once, so the health poll keeps its pace. Not every system has this.
  TCP_INITIAL_RTO_PARAMETERS rto{TCP_INITIAL_RTO_UNSPECIFIED_RTT, TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
  // The result of WSAIoctl is ignored. Where the option is missing, connect just keeps the default
  // retries.
  DWORD unused = 0;
  ::WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &unused, nullptr, nullptr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(where + ": connect: " + socketErrorText());
  // No-delay is set only once the connection is up.
  owned.setNoDelay();
  return owned;
}

// Blocks until a connection arrives or the listener fails.
AcceptResult acceptConnection(Socket& listener) {
  AcceptResult r;
  SOCKET s = ::accept(sockOf(listener.nativeHandle()), nullptr, nullptr);
  // The accepted handle has its inherit flag cleared, so later child processes do not hold the
  // connection.
  if (s != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    r.connection = SocketAccess::wrap(s);
    return r;
  }
  int e = ::WSAGetLastError();
  // An interrupt, or a connection dropped before it was taken, is worth retrying. Running out of
  // handles or buffers is reported as exhaustion. Every other error counts as closed and carries
  // the system text.
  if (e == WSAEINTR || e == WSAECONNRESET || e == WSAECONNABORTED) {
    r.failure = AcceptFailure::Retry;
  } else if (e == WSAEMFILE || e == WSAENOBUFS) {
    r.failure = AcceptFailure::Exhausted;
  } else {
    r.failure = AcceptFailure::Closed;
    r.error = "accept: " + windowsErrorText(static_cast<unsigned long>(e));
  }
  return r;
}
