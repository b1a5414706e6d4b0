#pragma once
// The loopback HTTP/1.1 service: an accept thread and one thread per
// connection; requests on one connection are served in order. While a
// handler runs, the connection is watched: when the client goes away the
// request's cancellation token fires. close() shuts the listener and every
// connection at once and fires every running request's token; it does not
// wait for handlers. Thread-safe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "http/http.h"
#include "platform/unique_fd.h"

struct Listener {
  UniqueFd fd;
  int port = 0;
};

//! Binds 127.0.0.1 at `start`, start+1, … start+19, else an ephemeral port.
[[nodiscard]] std::expected<Listener, std::string> listenLocalPort(int start);

//! The service's bounds on what a client may send.
struct HttpLimits {
  //! Largest request body read (413 beyond it).
  uint64_t maxBodyBytes = 64ull << 20;
  //! Time a connection gets to send a whole request head before it is closed
  //! (also the idle time allowed between requests).
  std::chrono::milliseconds headTimeout = std::chrono::seconds(30);
};

class HttpServer {
 public:
  using Limits = HttpLimits;
  explicit HttpServer(Handler handler, Limits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;

  //! Serves the listener until close(); returns an error text when serving
  //! ended for another reason.
  std::expected<void, std::string> serve(Listener listener);
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};
