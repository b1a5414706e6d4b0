#include "http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <poll.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "http/reply.h"
#include "platform/log.h"
#include "platform/text.h"

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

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
    case 401: return "Unauthorized";
    case 303: return "See Other";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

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

// Watches the sockets of requests being handled and fires their tokens when
// the peer hangs up. One thread for the whole service. Registrations are
// keyed by a request id that is never reused, not by the descriptor number
// (which the kernel hands out again as soon as a connection closes), and
// each fires at most once (EPOLLONESHOT), so a late event for a finished
// request can never cancel a newer request on a recycled descriptor.
class HangupWatcher {
 public:
  HangupWatcher() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
    m_thread = std::thread([this] { loop(); });
  }
  ~HangupWatcher() {
    m_stop = true;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
      epoll_event ev{EPOLLIN, {.u64 = 0}};
      ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, wake[0], &ev);
      (void)!::write(wake[1], "x", 1);
    }
    if (m_thread.joinable()) m_thread.join();
  }
  //! Starts watching `fd` for the request `id` (ids start at 1).
  void watch(int fd, uint64_t id, const CancelToken& token) {
    {
      std::lock_guard lock(m_mu);
      m_tokens.insert_or_assign(id, token);
    }
    epoll_event ev{EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLONESHOT, {.u64 = id}};
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &ev);
  }
  //! Ends the watch; called by the connection's thread before the descriptor
  //! is closed or watched again.
  void unwatch(int fd, uint64_t id) {
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(m_mu);
    m_tokens.erase(id);
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "http-hangup");
    epoll_event events[32];
    while (!m_stop) {
      int n = ::epoll_wait(m_epoll.get(), events, 32, -1);
      for (int i = 0; i < n; ++i) {
        std::optional<CancelToken> token;
        {
          std::lock_guard lock(m_mu);
          auto it = m_tokens.find(events[i].data.u64);
          if (it != m_tokens.end()) token = it->second;
        }
        if (token) token->cancel();
      }
    }
  }
  UniqueFd m_epoll;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_mu;
  std::unordered_map<uint64_t, CancelToken> m_tokens;
};

class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(int fd, bool head) : m_fd(fd), m_head(head) {}

  void setHeader(std::string_view name, std::string_view value) override {
    // A line break would end the header and let the value add headers or a
    // body of its own: such a header is never sent.
    auto unsafe = [](std::string_view t) { return t.find_first_of(std::string_view("\r\n\0", 3)) != t.npos; };
    if (unsafe(name) || unsafe(value) || name.empty()) return;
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
  void writeHeader(int status) override {
    if (!m_statusSet) {
      m_status = status;
      m_statusSet = true;
    }
  }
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
    m_fixedLength = false;
    for (auto& h : m_headers)
      if (iequals(h.first, "Content-Length")) m_fixedLength = true;
  }
  void setKeepAlive(bool keep) { m_keepAlive = keep; }
  bool keepAlive() const { return m_keepAlive && !m_broken; }

 private:
  bool bodyless() const { return m_status == 304 || m_status == 204 || (m_status >= 100 && m_status < 200); }
  void sendHead(bool chunked) {
    if (bodyless()) chunked = false;
    m_chunked = chunked;
    std::string head = "HTTP/1.1 " + std::to_string(m_status) + " " + reasonPhrase(m_status) + "\r\n";
    for (auto& [k, v] : m_headers) {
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
    if (m_head || bodyless() || data.empty()) return !m_broken;
    bool ok;
    if (m_chunked) {
      char size[32];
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

std::string Request::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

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
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return Listener{std::move(fd), ntohs(addr.sin_port)};
  };
  for (int p = start; p < start + 20; ++p)
    if (auto l = tryListen(p)) return l;
  return tryListen(0);
}

struct HttpServer::Impl {
  Handler handler;
  // A request body is read into memory before its handler runs, so it has a
  // cap; and a client that is slow to send its head must not pin a thread.
  Limits limits;
  HangupWatcher watcher;
  std::mutex mu;
  bool closed = false;
  int listenFd = -1;
  std::set<int> connections;
  std::map<uint64_t, CancelToken> running;  // request id → its token
  std::atomic<uint64_t> nextRequestId{1};

  void serveConnection(int fd);
};

HttpServer::HttpServer(Handler handler, Limits limits) : m_impl(std::make_shared<Impl>()) {
  m_impl->handler = std::move(handler);
  m_impl->limits = limits;
}

HttpServer::~HttpServer() { close(); }

void HttpServer::close() {
  std::lock_guard lock(m_impl->mu);
  if (m_impl->closed) return;
  m_impl->closed = true;
  if (m_impl->listenFd >= 0) ::shutdown(m_impl->listenFd, SHUT_RDWR);
  for (int fd : m_impl->connections) ::shutdown(fd, SHUT_RDWR);
  for (auto& [id, token] : m_impl->running) token.cancel();
}

std::expected<void, std::string> HttpServer::serve(Listener listener) {
  {
    std::lock_guard lock(m_impl->mu);
    if (m_impl->closed) return {};
    m_impl->listenFd = listener.fd.get();
  }
  for (;;) {
    int fd = ::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the pending connection stays queued,
        // so accepting again at once would spin. Give running requests a
        // moment to finish and free some.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(m_impl->mu);
        if (!m_impl->closed) continue;
      }
      std::lock_guard lock(m_impl->mu);
      m_impl->listenFd = -1;
      if (m_impl->closed) return {};
      return std::unexpected(std::string("accept: ") + std::strerror(errno));
    }
    {
      std::lock_guard lock(m_impl->mu);
      if (m_impl->closed) {
        ::close(fd);
        continue;
      }
      m_impl->connections.insert(fd);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([impl = m_impl, fd] { impl->serveConnection(fd); }).detach();
  }
}

namespace {

enum class ReadResult { Ok, Closed, TooLarge, Malformed };

using Parser = bhttp::request_parser<bhttp::string_body>;

// Reads more bytes into `buf`, waiting until `deadline` at most (forever
// without one). False on end of input, error or timeout.
bool fill(int fd, beast::flat_buffer& buf, std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    int wait = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    auto space = buf.prepare(64 * 1024);
    ssize_t n = ::recv(fd, space.data(), space.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.commit(static_cast<size_t>(n));
    return true;
  }
}

// Feeds buffered bytes to the parser until `done` holds, reading more as
// needed. Bytes of a following (pipelined) request stay in `buf`.
template <typename Done>
ReadResult parseUntil(int fd, beast::flat_buffer& buf, Parser& parser, Done done,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (!done()) {
    if (buf.size() > 0) {
      beast::error_code ec;
      size_t n = parser.put(buf.data(), ec);
      buf.consume(n);
      if (ec == bhttp::error::body_limit) return ReadResult::TooLarge;
      if (ec && ec != bhttp::error::need_more) return ReadResult::Malformed;
      if (done()) break;
      if (n > 0 && !ec) continue;
    }
    if (!fill(fd, buf, deadline)) return ReadResult::Closed;
  }
  return ReadResult::Ok;
}

// Answers a request that will not be handled and ends the connection. What
// the client is still sending is read and dropped for a moment, so that
// closing does not reset the connection before the answer is read.
void refuseAndClose(int fd, int status, std::string_view message) {
  ConnWriter conn(fd, false);
  conn.setKeepAlive(false);
  writeError(conn, message, status);
  conn.finish();
  ::shutdown(fd, SHUT_WR);
  char sink[16384];
  size_t drained = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (drained < (1u << 20) && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

}  // namespace

void HttpServer::Impl::serveConnection(int fd) {
  beast::flat_buffer buffer;
  for (;;) {
    Parser parser;
    parser.body_limit(limits.maxBodyBytes);
    parser.header_limit(64 * 1024);
    auto headDeadline = std::chrono::steady_clock::now() + limits.headTimeout;
    ReadResult got = parseUntil(fd, buffer, parser, [&] { return parser.is_header_done(); }, headDeadline);
    if (got == ReadResult::Ok) {
      if (auto length = parser.content_length(); length && *length > limits.maxBodyBytes) got = ReadResult::TooLarge;
    }
    if (got == ReadResult::Ok) {
      // A client that waits for our go-ahead before sending a body gets it
      // only now that the head has passed.
      if (auto expect = parser.get()[bhttp::field::expect]; iequals(std::string_view(expect.data(), expect.size()), "100-continue") && !parser.is_done())
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      parser.eager(true);
      got = parseUntil(fd, buffer, parser, [&] { return parser.is_done(); }, std::nullopt);
    }
    if (got == ReadResult::TooLarge) {
      refuseAndClose(fd, 413, "request body too large: the limit is " + std::to_string(limits.maxBodyBytes >> 20) + " MiB");
      break;
    }
    if (got == ReadResult::Malformed) {
      refuseAndClose(fd, 400, "malformed HTTP request");
      break;
    }
    if (got != ReadResult::Ok) break;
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
    // A NUL byte would cut a path short where it meets the file system, so
    // the path names something other than what was checked.
    if (req.path.find('\0') != std::string::npos || urlDecode(req.rawQuery).find('\0') != std::string::npos) {
      writeError(writer, "invalid NUL byte in the request address", 400);
      conn.finish();
      if (!conn.keepAlive()) break;
      continue;
    }
    const uint64_t id = nextRequestId++;
    {
      std::lock_guard lock(mu);
      if (closed) break;
      running.insert_or_assign(id, req.cancel);
    }
    watcher.watch(fd, id, req.cancel);
    try {
      handler(req, writer);
    } catch (const std::exception& e) {
      if (!conn.headersSent()) {
        writer.removeHeader("Content-Length");
        writer.setHeader("Content-Type", "text/plain; charset=utf-8");
        writer.writeHeader(500);
        writer.write(std::string(e.what()) + "\n");
      } else {
        conn.setKeepAlive(false);
      }
    }
    watcher.unwatch(fd, id);
    {
      std::lock_guard lock(mu);
      running.erase(id);
    }
    conn.finish();
    if (!conn.keepAlive() || req.cancel.cancelled()) break;
  }
  {
    std::lock_guard lock(mu);
    connections.erase(fd);
  }
  ::close(fd);
}
