#pragma once
// The loopback HTTP/1.1 service: serve() is the accept loop, run on a thread
// of the caller's; each connection gets a thread of its own, owned by the
// server, and requests on one connection are served in order. While a
// handler runs, the connection is watched: when the client goes away the
// request's cancellation token fires.
//
// Lifecycle: serving → close() (listener and every connection shut at once,
// every running request's token fired; serve() returns) → shutdown(grace)
// (connection threads joined; any still running after the grace are logged
// and left to end with the process, keeping the server's own state alive).
// The destructor does both. Thread-safe.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "http/http.h"
#include "http/request_reader.h"
#include "platform/socket.h"

struct Listener {
  Socket socket;
  int port = 0;
};

//! Binds 127.0.0.1 at `start`, start+1, … start+19, else an ephemeral port.
[[nodiscard]] std::expected<Listener, std::string> listenLocalPort(int start);

class HttpServer {
 public:
  using Limits = HttpLimits;
  explicit HttpServer(Handler handler, Limits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;

  //! Serves the listener until close(); returns an error text when serving
  //! ended for another reason.
  std::expected<void, std::string> serve(Listener listener);
  //! Shuts the listener and every connection and cancels running requests;
  //! does not wait.
  void close();
  //! close(), then joins the connection threads, waiting `grace` at most.
  //! True when every one has ended.
  [[nodiscard]] bool shutdown(std::chrono::milliseconds grace);

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};
