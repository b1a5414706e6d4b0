#pragma once
// What a route handler sees of one HTTP exchange. These types keep handlers
// free of the server library, and testable.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

struct Request {
  std::string method;
  std::string target;   //!< as sent: path and query, escaped
  std::string path;     //!< decoded path
  std::string rawPath;  //!< escaped path, without the query
  std::string rawQuery;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  //! Fires when the client goes away or the service shuts down.
  CancelToken cancel;

  //! First header value with this name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
  //! First value of a query parameter (decoded), or empty.
  std::string query(std::string_view name) const;
};

//! The response of one exchange. Headers may be set until the first write;
//! the status and headers go out with the first write or flush. Without a
//! flush the body is sent with its Content-Length; after a flush it goes out
//! in chunks as it is written. Used by the request's own thread only, unless
//! a handler adds its own lock.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  //! Replaces any earlier value of the header.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  virtual void removeHeader(std::string_view name) = 0;
  virtual void writeHeader(int status) = 0;
  //! Returns false once the client is gone (write errors are otherwise ignored).
  virtual bool write(std::string_view data) = 0;
  virtual void flush() = 0;
  virtual bool canFlush() const { return true; }
};

using Handler = std::function<void(Request&, ResponseWriter&)>;

//! Percent-decoding of a path or query component ('+' is a space when `plusIsSpace`).
std::string urlDecode(std::string_view s, bool plusIsSpace = false);
