// The request head as the HTTP service reads it: Beast's request parser with
// the service's limits, fed in two pieces so that resumption is covered, then
// taken apart into target, path and query the way the service does.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "http/http.h"
#include "http/static_files.h"

namespace bhttp = boost::beast::http;

// The path cleaning pulls in the embedded page, which only the executable has.
std::span<const EmbeddedFile> embeddedWebFiles() { return {}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t split = size == 0 ? 0 : data[0] % (size + 1);

  bhttp::request_parser<bhttp::string_body> parser;
  parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
  parser.header_limit(64 * 1024);

  boost::beast::flat_buffer buffer;
  boost::beast::error_code ec;
  for (std::string_view piece : {in.substr(0, split), in.substr(split)}) {
    if (!piece.empty()) {
      auto room = buffer.prepare(piece.size());
      std::memcpy(room.data(), piece.data(), piece.size());
      buffer.commit(piece.size());
    }
    while (!parser.is_done() && buffer.size() > 0) {
      size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return 0;
      if (used == 0) break;
    }
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
  }

  auto& msg = parser.get();
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  size_t q = req.target.find('?');
  req.rawPath = req.target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
  req.path = urlDecode(req.rawPath);
  for (auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req.body = std::move(msg.body());
  (void)req.header("Host");
  (void)req.query("path");
  (void)msg.keep_alive();

  FUZZ_CHECK(cleanURLPath(req.path).front() == '/');
  return 0;
}
