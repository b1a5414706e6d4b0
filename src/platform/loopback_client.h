#pragma once
// HTTP/1.1 to a server on this machine's loopback: the model server. It takes
// the same requests and gives the same answers as the libcurl client, for
// URLs of the form http://127.0.0.1:<port>/<path>, with no proxy, redirect
// or TLS. A streamed answer costs one recv per piece that arrives, and
// nothing is loaded that the workstation does not already hold, so a chat
// relay leaves the model server its cores.
//
// `timeout` bounds the whole exchange, `stallLimit` each wait for bytes, and
// `cancel` ends the exchange at once (its error reads "context canceled").
#include <expected>
#include <string>

#include "platform/http_client.h"

[[nodiscard]] std::expected<HttpResponse, std::string> loopbackFetch(const HttpRequest& req);

[[nodiscard]] std::expected<long, std::string> loopbackStream(const HttpRequest& req, const HttpHeadFn& onHead,
                                                              const HttpDataFn& onData);
