#pragma once
// A small HTTP client over libcurl for the hub and the releases API (the
// model server has its own, platform/loopback_client.h). Redirects are followed (headers such as Range are kept
// across them). Thread-safe: every call uses its own handle.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  //! Whole-exchange limit; zero means none.
  std::chrono::milliseconds timeout{0};
  //! The transfer fails as timed out when no byte arrives for this long
  //! (a stalled peer); zero means it may wait forever.
  std::chrono::seconds stallLimit{0};
  //! Sees every header line of every answer, redirects included (the final
  //! answer's headers also reach HttpResponse). Runs on the calling thread.
  std::function<void(std::string_view name, std::string_view value)> onEveryHeader;
  //! The transfer is aborted when this token fires.
  const CancelToken* cancel = nullptr;
  //! Calls to our own loopback servers never go through a proxy that the
  //! environment names for the outside world (http_proxy, ALL_PROXY…).
  enum class Proxy { FromEnvironment, Never };
  Proxy proxy = Proxy::FromEnvironment;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  //!< of the final response
  std::string body;
  //! First header value with this name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

//! Sends the request and collects the whole body. Errors are transport
//! failures (no answer, time-out, cancelled); any status is a response.
[[nodiscard]] std::expected<HttpResponse, std::string> httpFetch(const HttpRequest& req);

//! Streams the body: `onHead` is called once with the final status and
//! headers (return false to stop before the body), then `onData` per piece
//! (return false to abort). Returns the status, or the transport error.
using HttpHeadFn = std::function<bool(const HttpResponse& head)>;
using HttpDataFn = std::function<bool(std::string_view piece)>;
[[nodiscard]] std::expected<long, std::string> httpStream(const HttpRequest& req, const HttpHeadFn& onHead,
                                                          const HttpDataFn& onData);
