#pragma once
// The loopback HTTP/1.1 service: an accept thread and one thread per
// connection; requests on one connection are served in order. While a
// handler runs, the connection is watched: when the client goes away the
// request's cancellation token fires. close() shuts the listener and every
// connection at once and fires every running request's token; it does not
// wait for handlers. Thread-safe.
#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "host/http.h"
#include "platform/unique_fd.h"

struct Listener {
  UniqueFd fd;
  int port = 0;
};

//! Binds 127.0.0.1 at `start`, start+1, … start+19, else an ephemeral port.
[[nodiscard]] std::expected<Listener, std::string> listenLocalPort(int start);

class HttpServer {
 public:
  explicit HttpServer(Handler handler);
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
