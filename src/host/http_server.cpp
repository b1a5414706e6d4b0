/*
 * Serves HTTP/1.1 on loopback sockets. serve() accepts connections and gives each its own detached
 * thread, which reads requests one at a time with Beast and passes each Request with a ConnWriter
 * to the handler. While the handler runs, HangupWatcher's single epoll thread cancels the
 * request's token if the peer hangs up. ConnWriter picks the framing late: a handler-set
 * Content-Length streams the body, a small body is buffered and sent with its computed length, and
 * one past 1 MiB turns chunked. Impl is shared with the connection threads, so it outlives the
 * HttpServer.
 */
#include "host/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/log.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// Unlisted codes still produce a well-formed status line, with the generic text "Status".
const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 412: return "Precondition Failed";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Loops because send may write only part of the data. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Watches sockets whose requests are being handled and fires their tokens
// when the peer hangs up. One thread for the whole service.
class HangupWatcher {
 public:
  HangupWatcher() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
    m_thread = std::thread([this] { loop(); });
  }
  // epoll_wait blocks with no timeout. After m_stop is set, a pipe is added and written to, which
  // wakes the loop once so it sees the flag and exits.
  ~HangupWatcher() {
    m_stop = true;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
      epoll_event ev{EPOLLIN, {.fd = wake[0]}};
      ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, wake[0], &ev);
      (void)!::write(wake[1], "x", 1);
    }
    if (m_thread.joinable()) m_thread.join();
  }
  // The token is stored before the fd is added, so an event that fires at once already finds it.
  void watch(int fd, const CancelToken& token) {
    {
      std::lock_guard lock(m_mu);
      m_tokens.insert_or_assign(fd, token);
    }
    epoll_event ev{EPOLLRDHUP | EPOLLHUP | EPOLLERR, {.fd = fd}};
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &ev);
  }
  void unwatch(int fd) {
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(m_mu);
    m_tokens.erase(fd);
  }

 private:
  // Each event removes its fd from the epoll set, so a token fires at most once per watch. The
  // later unwatch then only drops the map entry.
  void loop() {
    pthread_setname_np(pthread_self(), "http-hangup");
    epoll_event events[32];
    while (!m_stop) {
      int n = ::epoll_wait(m_epoll.get(), events, 32, -1);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        std::optional<CancelToken> token;
        {
          std::lock_guard lock(m_mu);
          auto it = m_tokens.find(fd);
          if (it != m_tokens.end()) token = it->second;
        }
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
        if (token) token->cancel();
      }
    }
  }
  UniqueFd m_epoll;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_mu;
  std::unordered_map<int, CancelToken> m_tokens;
};

// Writes the response for one request. It is made fresh for each request and holds the headers and
// any unsent body until the framing is decided.
class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(int fd, bool head) : m_fd(fd), m_head(head) {}

  // Names match case-insensitively. A repeated name replaces the first match in place, which keeps
  // the header order.
  void setHeader(std::string_view name, std::string_view value) override {
    bool found = false;
    for (auto& h : m_headers)
      if (iequals(h.first, name)) {
        h.second = value;
        found = true;
        break;
      }
    if (!found) m_headers.emplace_back(name, value);
    fixedLengthCheck();
  }
  void removeHeader(std::string_view name) override {
    std::erase_if(m_headers, [&](auto& h) { return iequals(h.first, name); });
    fixedLengthCheck();
  }
  // Only the first status counts. A later call, or one made after write has defaulted to 200, is
  // ignored.
  void writeHeader(int status) override {
    if (!m_statusSet) {
      m_status = status;
      m_statusSet = true;
    }
  }
  // Without a declared length, writes collect in m_buffer. Once the buffer passes 1 MiB, flush
  // sends the head as chunked and later writes go straight out as chunks. Example: a single 2 MiB
  // write becomes one chunk framed as "200000\r\n"…"\r\n".
  bool write(std::string_view data) override {
    if (!m_statusSet) writeHeader(200);
    if (m_broken) return false;
    if (m_headSent) return sendBody(data);
    if (m_fixedLength) {
      // The handler declared the length: stream the body straight through.
      sendHead(false);
      return sendBody(data);
    }
    m_buffer.append(data);
    if (m_buffer.size() > (1u << 20)) flush();
    return !m_broken;
  }
  // Forces the head out now. With no declared length, that fixes chunked framing for the rest of
  // the response.
  void flush() override {
    if (!m_statusSet) writeHeader(200);
    if (m_broken) return;
    if (!m_headSent) sendHead(!m_fixedLength);
    if (!m_buffer.empty()) {
      std::string pending = std::move(m_buffer);
      m_buffer.clear();
      sendBody(pending);
    }
  }
  // Ends the response after the handler returns. If nothing was sent yet, the whole buffer goes
  // out with a Content-Length of its size, so 12 bytes gives "Content-Length: 12". A chunked
  // response gets its terminating zero-length chunk, except for HEAD.
  void finish() {
    if (!m_statusSet) writeHeader(200);
    if (m_broken) return;
    if (!m_headSent) {
      if (!m_fixedLength && !bodyless()) setHeader("Content-Length", std::to_string(m_buffer.size()));
      sendHead(false);
      std::string pending = std::move(m_buffer);
      sendBody(pending);
    } else if (m_chunked) {
      if (!m_head) m_broken = !sendAll(m_fd, "0\r\n\r\n");
    }
  }
  bool headersSent() const { return m_headSent; }
  bool broken() const { return m_broken; }
  // A Content-Length set by the handler means the body streams straight out.
  void fixedLengthCheck() {
    // Recomputed from all headers, so removing Content-Length turns streaming off again.
    m_fixedLength = false;
    for (auto& h : m_headers)
      if (iequals(h.first, "Content-Length")) m_fixedLength = true;
  }
  void setKeepAlive(bool keep) { m_keepAlive = keep; }
  // A failed send also ends keep-alive.
  bool keepAlive() const { return m_keepAlive && !m_broken; }

 private:
  // Responses with these statuses never carry a body, so finish computes no length and sendHead
  // uses no chunk framing.
  bool bodyless() const { return m_status == 304 || m_status == 204 || (m_status >= 100 && m_status < 200); }
  void sendHead(bool chunked) {
    if (bodyless()) chunked = false;
    m_chunked = chunked;
    std::string head = "HTTP/1.1 " + std::to_string(m_status) + " " + reasonPhrase(m_status) + "\r\n";
    for (auto& [k, v] : m_headers) {
      // A handler-set Content-Length is dropped when chunking, because HTTP does not allow both
      // framings together.
      if (chunked && iequals(k, "Content-Length")) continue;
      head += k + ": " + v + "\r\n";
    }
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    if (!m_keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    m_headSent = true;
    if (!sendAll(m_fd, head)) m_broken = true;
  }
  bool sendBody(std::string_view data) {
    // HEAD responses keep their headers, including any length, but send no body bytes. Empty
    // writes are skipped so that a zero-size chunk cannot end a chunked body early.
    if (m_head || bodyless() || data.empty()) return !m_broken;
    bool ok;
    if (m_chunked) {
      char size[32];
      // The chunk size is written in hex, so 10 bytes gives "a\r\n".
      int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      std::string chunk(size, static_cast<size_t>(n));
      chunk.append(data);
      chunk += "\r\n";
      ok = sendAll(m_fd, chunk);
    } else {
      ok = sendAll(m_fd, data);
    }
    if (!ok) m_broken = true;
    return ok;
  }

  int m_fd;
  bool m_head;
  int m_status = 200;
  bool m_statusSet = false;
  bool m_headSent = false;
  bool m_chunked = false;
  bool m_fixedLength = false;
  bool m_broken = false;
  bool m_keepAlive = true;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_buffer;

};

}  // namespace

// Returns the first match, compared case-insensitively. A missing header and an empty one both
// give an empty string.
std::string Request::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// Escapes that do not decode, such as "%zz" or a '%' too near the end, are copied as they are.
// "a%20b" gives "a b".
std::string urlDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the value of the first pair whose decoded key equals name. A bare key, like "x" in
// "x&y=1", yields an empty value, as does a missing key.
std::string Request::query(std::string_view name) const {
  std::string_view q = rawQuery;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key = urlDecode(pair.substr(0, eq), true);
    if (key == name) return eq == std::string_view::npos ? std::string{} : urlDecode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

// Tries ports start through start+19, then port 0 for a kernel-chosen port, and returns only that
// last error. Example: with 17777 busy, it binds 17778.
std::expected<Listener, std::string> listenLocalPort(int start) {
  auto tryListen = [](int port) -> std::expected<Listener, std::string> {
    if (port < 0 || port > 65535) return std::unexpected("listen tcp: address " + std::to_string(port) + ": invalid port");
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 128) != 0)
      return std::unexpected("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + std::strerror(errno));
    // getsockname reports the port the kernel actually chose when port 0 was requested.
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return Listener{std::move(fd), ntohs(addr.sin_port)};
  };
  for (int p = start; p < start + 20; ++p)
    if (auto l = tryListen(p)) return l;
  return tryListen(0);
}

// Shared by HttpServer and every connection thread, so it stays alive until the last of them ends.
// mu guards closed, listenFd, connections and running.
struct HttpServer::Impl {
  Handler handler;
  HangupWatcher watcher;
  std::mutex mu;
  bool closed = false;
  int listenFd = -1;
  std::set<int> connections;
  std::map<int, CancelToken> running;  // connection fd → token of its request

  void serveConnection(int fd);
};

HttpServer::HttpServer(Handler handler) : m_impl(std::make_shared<Impl>()) { m_impl->handler = std::move(handler); }

HttpServer::~HttpServer() { close(); }

// Shutting the sockets down, rather than closing them, wakes the blocked accept and reads while
// each fd stays owned by its thread. Handlers are only cancelled, not awaited.
void HttpServer::close() {
  std::lock_guard lock(m_impl->mu);
  if (m_impl->closed) return;
  m_impl->closed = true;
  if (m_impl->listenFd >= 0) ::shutdown(m_impl->listenFd, SHUT_RDWR);
  for (int fd : m_impl->connections) ::shutdown(fd, SHUT_RDWR);
  for (auto& [fd, token] : m_impl->running) token.cancel();
}

std::expected<void, std::string> HttpServer::serve(Listener listener) {
  {
    std::lock_guard lock(m_impl->mu);
    // A server closed before serve starts returns at once without accepting.
    if (m_impl->closed) return {};
    m_impl->listenFd = listener.fd.get();
  }
  for (;;) {
    int fd = ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors are retried. Any other error ends serving, and after close() that ending is
      // reported as success.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      std::lock_guard lock(m_impl->mu);
      m_impl->listenFd = -1;
      if (m_impl->closed) return {};
      return std::unexpected(std::string("accept: ") + std::strerror(errno));
    }
    {
      std::lock_guard lock(m_impl->mu);
      // A connection accepted after close() is dropped here, because close has already run its
      // shutdown pass.
      if (m_impl->closed) {
        ::close(fd);
        continue;
      }
      m_impl->connections.insert(fd);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The thread holds its own copy of the Impl pointer, so it may outlive this HttpServer.
    std::thread([impl = m_impl, fd] { impl->serveConnection(fd); }).detach();
  }
}

void HttpServer::Impl::serveConnection(int fd) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // The Asio socket takes over the fd and closes it when the connection ends.
  socket.assign(asio::ip::tcp::v4(), fd, ec);
  // The buffer lives across requests, so bytes of a pipelined next request read along with the
  // current one are kept.
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    // boost::none reads as a limit of 0 in this Boost: every body was refused.
    parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
    parser.header_limit(64 * 1024);
    // Any read error ends the connection without a reply. That includes the peer closing between
    // requests and a header block over 64 KiB.
    bhttp::read(socket, buffer, parser, ec);
    if (ec) break;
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

    ConnWriter conn(fd, req.method == "HEAD");
    conn.setKeepAlive(msg.keep_alive());
    ResponseWriter& writer = conn;
    {
      std::lock_guard lock(mu);
      // Once the server is closed, the parsed request is dropped and the connection ends.
      if (closed) break;
      // Registered before the handler runs so that close() can cancel it.
      running.insert_or_assign(fd, req.cancel);
    }
    watcher.watch(fd, req.cancel);
    try {
      handler(req, writer);
    } catch (const std::exception& e) {
      // If nothing has reached the socket yet, the exception becomes a 500 carrying its message.
      // Otherwise part of the response is already out, so the connection is closed after it.
      if (!conn.headersSent()) {
        writer.removeHeader("Content-Length");
        writer.setHeader("Content-Type", "text/plain; charset=utf-8");
        writer.writeHeader(500);
        writer.write(std::string(e.what()) + "\n");
      } else {
        conn.setKeepAlive(false);
      }
    }
    // Stopped before finish, so a hangup after the handler returns no longer cancels this
    // request's token.
    watcher.unwatch(fd);
    {
      std::lock_guard lock(mu);
      running.erase(fd);
    }
    conn.finish();
    // A cancelled request, whether from a hangup or from close(), ends the connection even when
    // keep-alive was asked for.
    if (!conn.keepAlive() || req.cancel.cancelled()) break;
  }
  {
    std::lock_guard lock(mu);
    connections.erase(fd);
  }
  socket.close(ec);
}
