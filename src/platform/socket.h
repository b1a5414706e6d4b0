#pragma once
// TCP sockets for the loopback service, behind an OS-neutral face. A Socket
// owns one listening or connected socket and closes it on destruction.
// Move-only. send/recv are used by one thread at a time; shutdownBoth() may
// be called from any thread while another is blocked in recv or accept, and
// wakes it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

class Socket {
 public:
  Socket() = default;
  Socket(Socket&& o) noexcept : m_handle(o.m_handle) { o.m_handle = kInvalid; }
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      closeHandle();
      m_handle = o.m_handle;
      o.m_handle = kInvalid;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { closeHandle(); }

  bool valid() const { return m_handle != kInvalid; }

  //! Sends all of `data`; false once the peer is gone or the socket is shut.
  bool sendAll(std::string_view data);

  //! Waits for bytes until `deadline` (forever without one) and reads up to
  //! `size` of them. Nothing on end of input, error or timeout.
  std::optional<size_t> recvUntil(char* buf, size_t size,
                                  std::optional<std::chrono::steady_clock::time_point> deadline);

  //! Ends both directions; a recv or accept blocked on another thread returns.
  void shutdownBoth();
  //! Ends our sending direction (the peer reads end of input).
  void shutdownSend();

  //! Sends small writes at once (event streams are many small writes).
  void setNoDelay();

  //! The bound local port (listeners).
  int localPort() const;

  //! The native handle, for platform code that watches sockets.
  uintptr_t nativeHandle() const { return m_handle; }

 private:
  friend struct SocketAccess;
  explicit Socket(uintptr_t handle) : m_handle(handle) {}
  //! Closes the handle, if any (each platform's own call).
  void closeHandle();
  static constexpr uintptr_t kInvalid = ~uintptr_t{0};
  uintptr_t m_handle = kInvalid;
};

//! Listens on 127.0.0.1:`port` (0: a port the system picks). The error reads
//! "listen tcp 127.0.0.1:<port>: bind: <reason>" or names an invalid port.
[[nodiscard]] std::expected<Socket, std::string> listenLoopbackTCP(int port);

//! Connects to 127.0.0.1:`port`, with small writes sent at once. The error
//! reads "dial tcp 127.0.0.1:<port>: connect: <reason>".
[[nodiscard]] std::expected<Socket, std::string> connectLoopbackTCP(int port);

//! What accepting a connection came to.
enum class AcceptFailure {
  Retry,      //!< interrupted or aborted by the peer: accept again
  Exhausted,  //!< out of descriptors or memory: accept again after a pause
  Closed,     //!< the listener was shut down or failed
};

struct AcceptResult {
  Socket connection;  //!< valid on success
  AcceptFailure failure = AcceptFailure::Closed;
  std::string error;  //!< why, when Closed
};

//! Waits for the next connection on a listener.
AcceptResult acceptConnection(Socket& listener);
