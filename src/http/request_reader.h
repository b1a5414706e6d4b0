#pragma once
// Reads requests off one connection: a head within a time limit, then a body
// within a size limit. The only part of the service that sees the HTTP
// parser library. One reader per connection, used by its thread only.
#include <chrono>
#include <cstdint>
#include <memory>

#include "http/http.h"
#include "platform/socket.h"

//! The service's bounds on what a client may send.
struct HttpLimits {
  //! Largest request body read (413 beyond it).
  uint64_t maxBodyBytes = 64ull << 20;
  //! Time a connection gets to send a whole request head before it is closed
  //! (also the idle time allowed between requests).
  std::chrono::milliseconds headTimeout = std::chrono::seconds(30);
};

class RequestReader {
 public:
  enum class Result {
    Ok,
    Closed,     //!< end of input, a read error, or no whole head in time
    TooLarge,   //!< the body is over the limit (answer 413)
    Malformed,  //!< not HTTP/1.x (answer 400)
  };

  RequestReader(Socket& socket, const HttpLimits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;

  //! Reads the next request into `req` (method, target, paths, query,
  //! headers, body) and whether the client keeps the connection open.
  //! Bytes of a following, pipelined request stay buffered for the next call.
  Result next(Request& req, bool& keepAlive);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};
