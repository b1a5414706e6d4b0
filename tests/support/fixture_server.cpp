/*
 * Runs a loopback HTTP server on a kernel-chosen port. An accept thread polls the listening socket
 * and starts a thread per connection, which reads the request head, records it and picks a
 * scripted reply under the shared mutex, then writes the status line, headers and body and closes.
 * The same mutex and condition variable connect held bodies with release() and waitHeld(), and the
 * stop flag with the destructor, which joins every thread.
 */
#include "support/fixture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

// MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; any error or
// zero-byte send gives up.
bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
  }
}

}  // namespace

FixtureServer::FixtureServer() {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 64) != 0)
    throw std::runtime_error("fixture server: cannot listen");
  // The zeroed address asks for port 0, so the kernel assigns a free port, read back here.
  socklen_t len = sizeof addr;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_accept = std::thread([this] { acceptLoop(); });
}

// Setting m_released as well as m_stop wakes any body held at its offset, so its thread can return
// and be joined.
FixtureServer::~FixtureServer() {
  {
    std::lock_guard lock(m_mu);
    m_stop = true;
    m_released = true;
  }
  m_cv.notify_all();
  m_accept.join();
  for (auto& t : m_connections) t.join();
  ::close(m_listen);
}

std::string FixtureServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

void FixtureServer::serve(const std::string& target, FixtureReply reply) {
  std::lock_guard lock(m_mu);
  m_replies[target] = std::move(reply);
}

void FixtureServer::release() {
  {
    std::lock_guard lock(m_mu);
    m_released = true;
  }
  m_cv.notify_all();
}

bool FixtureServer::waitHeld(std::chrono::seconds limit) {
  std::unique_lock lock(m_mu);
  return m_cv.wait_for(lock, limit, [&] { return m_held > 0; });
}

std::vector<FixtureServer::Seen> FixtureServer::requests() const {
  std::lock_guard lock(m_mu);
  return m_seen;
}

size_t FixtureServer::count(const std::string& target) const {
  std::lock_guard lock(m_mu);
  return static_cast<size_t>(std::count_if(m_seen.begin(), m_seen.end(), [&](const Seen& s) { return s.target == target; }));
}

void FixtureServer::acceptLoop() {
  for (;;) {
    pollfd p{m_listen, POLLIN, 0};
    // The 50 ms timeout makes the loop see the stop flag soon even when no client connects.
    int ready = ::poll(&p, 1, 50);
    std::lock_guard lock(m_mu);
    if (m_stop) return;
    if (ready <= 0) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    // Threads are added under the mutex and the destructor joins them only after this loop has
    // returned, so the vector is stable while joined.
    if (fd >= 0) m_connections.emplace_back([this, fd] { serveConnection(fd); });
  }
}

void FixtureServer::serveConnection(int fd) {
  std::string head;
  char buf[4096];
  // Reads until the blank line ending the head; 10 s of silence or a closed peer drops the
  // connection unanswered, and any body bytes read with the head are ignored.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return (void)::close(fd);
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return (void)::close(fd);
    head.append(buf, static_cast<size_t>(n));
  }
  size_t sp1 = head.find(' ');
  size_t sp2 = head.find(' ', sp1 + 1);
  // 'GET /a?b=1 HTTP/1.1' gives the target '/a?b=1'.
  std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string range;
  for (size_t pos = head.find("\r\n"); pos < head.size();) {
    size_t end = head.find("\r\n", pos + 2);
    if (end == std::string::npos) break;
    std::string line = head.substr(pos + 2, end - pos - 2);
    // Keeps the text after 'Range:' without leading spaces; a later Range line replaces an earlier
    // one.
    if (::strncasecmp(line.c_str(), "range:", 6) == 0) range = line.substr(line.find_first_not_of(' ', 6));
    pos = end;
  }

  FixtureReply r;
  bool known = false;
  bool cutShort = false;
  {
    std::lock_guard lock(m_mu);
    m_seen.push_back({target, range});
    auto it = m_replies.find(target);
    // An exact match including the query wins; otherwise the path before '?' is tried.
    if (it == m_replies.end()) it = m_replies.find(target.substr(0, target.find('?')));
    if (it != m_replies.end()) {
      r = it->second, known = true;
      // Cuts are counted per matched key, so with dropTimes 2 the first two answers are cut short
      // and later ones are sent whole.
      if (r.dropAfter != FixtureReply::kNever && m_dropped[it->first] < r.dropTimes) {
        ++m_dropped[it->first];
        cutShort = true;
      }
    }
  }
  if (!known) r = FixtureReply{404, "not found\n", "text/plain"};

  int status = r.status;
  std::string body = r.body;
  std::string extra;
  // Only the start offset is read: 'bytes=10-' on a 100-byte body gives 206 with 'bytes
  // 10-99/100', and an offset of 100 or more gives 416 with an empty body.
  if (status == 200 && r.honourRange && range.rfind("bytes=", 0) == 0) {
    size_t offset = std::stoull(range.substr(6));
    if (offset >= r.body.size()) {
      status = 416;
      body.clear();
      extra = "Content-Range: bytes */" + std::to_string(r.body.size()) + "\r\n";
    } else {
      status = 206;
      body = r.body.substr(offset);
      extra = "Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(r.body.size() - 1) + "/" +
              std::to_string(r.body.size()) + "\r\n";
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + r.contentType +
                    "\r\nConnection: close\r\n" + extra;
  for (auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  if (r.declareLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  // A cut answer sends at most dropAfter body bytes and then closes, so with a declared length the
  // client sees a short body.
  if (sendAll(fd, out.data(), out.size())) sendBody(fd, r, body, cutShort ? std::min(body.size(), r.dropAfter) : body.size());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool FixtureServer::sendBody(int fd, const FixtureReply& r, const std::string& body, size_t limit) {
  size_t sent = 0;
  while (sent < limit) {
    // At the hold offset the thread counts itself held, wakes waitHeld(), and waits for release();
    // a stop during that wait ends the body.
    if (sent == r.holdAt) {
      std::unique_lock lock(m_mu);
      ++m_held;
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return m_released; });
      if (m_stop) return false;
    }
    size_t n = std::min(r.chunk, limit - sent);
    // Splits the write so one ends exactly at holdAt: chunk 64 KiB with holdAt 1000 first writes
    // 1000 bytes.
    if (r.holdAt > sent) n = std::min(n, r.holdAt - sent);
    if (!sendAll(fd, body.data() + sent, n)) return false;
    sent += n;
    if (r.pause.count() > 0 && sent < limit) {
      std::unique_lock lock(m_mu);
      // A stop cuts the pause short and ends the body.
      if (m_cv.wait_for(lock, r.pause, [&] { return m_stop; })) return false;
    }
  }
  return true;
}
