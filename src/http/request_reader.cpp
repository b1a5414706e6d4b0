#include "http/request_reader.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>

#include "platform/text.h"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

using Parser = bhttp::request_parser<bhttp::string_body>;
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct RequestReader::Impl {
  Socket& socket;
  HttpLimits limits;
  beast::flat_buffer buffer;

  // Reads more bytes into the buffer; false on end of input, error or timeout.
  bool fill(Deadline deadline) {
    auto space = buffer.prepare(64 * 1024);
    auto n = socket.recvUntil(static_cast<char*>(space.data()), space.size(), deadline);
    if (!n) return false;
    buffer.commit(*n);
    return true;
  }

  // Feeds buffered bytes to the parser until `done` holds, reading more as
  // needed.
  template <typename Done>
  Result parseUntil(Parser& parser, Done done, Deadline deadline) {
    while (!done()) {
      if (buffer.size() > 0) {
        beast::error_code ec;
        size_t n = parser.put(buffer.data(), ec);
        buffer.consume(n);
        if (ec == bhttp::error::body_limit) return Result::TooLarge;
        if (ec && ec != bhttp::error::need_more) return Result::Malformed;
        if (done()) break;
        if (n > 0 && !ec) continue;
      }
      if (!fill(deadline)) return Result::Closed;
    }
    return Result::Ok;
  }
};

RequestReader::RequestReader(Socket& socket, const HttpLimits& limits)
    : m_impl(std::make_unique<Impl>(Impl{socket, limits, {}})) {}

RequestReader::~RequestReader() = default;

RequestReader::Result RequestReader::next(Request& req, bool& keepAlive) {
  Parser parser;
  parser.body_limit(m_impl->limits.maxBodyBytes);
  parser.header_limit(64 * 1024);
  auto headDeadline = std::chrono::steady_clock::now() + m_impl->limits.headTimeout;
  Result got = m_impl->parseUntil(parser, [&] { return parser.is_header_done(); }, headDeadline);
  if (got != Result::Ok) return got;
  if (auto length = parser.content_length(); length && *length > m_impl->limits.maxBodyBytes) return Result::TooLarge;
  // A client that waits for our go-ahead before sending a body gets it only
  // now that the head has passed.
  if (auto expect = parser.get()[bhttp::field::expect];
      iequals(std::string_view(expect.data(), expect.size()), "100-continue") && !parser.is_done())
    m_impl->socket.sendAll("HTTP/1.1 100 Continue\r\n\r\n");
  parser.eager(true);
  // The body has no time limit: uploads and slow clients are allowed.
  got = m_impl->parseUntil(parser, [&] { return parser.is_done(); }, std::nullopt);
  if (got != Result::Ok) return got;

  auto& msg = parser.get();
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  size_t q = req.target.find('?');
  req.rawPath = req.target.substr(0, q);
  if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
  req.path = urlDecode(req.rawPath);
  for (auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req.body = std::move(msg.body());
  keepAlive = msg.keep_alive();
  return Result::Ok;
}
