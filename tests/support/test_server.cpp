/*
 * Starts the server binary as a child process for tests, in a fresh temporary folder used as
 * LOCALAPPDATA, and talks to it over loopback HTTP. The constructor reads the child's standard
 * error until the listening line appears and takes the port and access key from it. log() later
 * drains whatever else has arrived into the same buffer, and the destructor sends SIGINT if the
 * child still runs. get() and post() add the bearer header through addAuth before fetching.
 * parseSSE splits a captured event-stream body, and rawHTTP sends bytes over a plain socket for
 * requests the HTTP client would rewrite.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the trailing six X characters in place, so the template must end in them and
  // be passed as writable data.
  std::string tmpl = (fs::temp_directory_path() / "tovel-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content, bool executable) const {
  fs::path p = fs::path(m_path) / rel;
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // permissions change or the path is returned; an existing file is truncated.
  std::ofstream(p, std::ios::binary) << content;
  // Executable files get mode 0755; other files keep the mode the stream created them with.
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  return p.string();
}

std::pair<std::string, std::string> testAuthHeader() { return {"Authorization", std::string("Bearer ") + kTestAccessKey}; }

namespace {

// Adds the bearer token unless the caller chose its own credentials.
void addAuth(std::vector<std::pair<std::string, std::string>>& headers, const TestServer& s) {
  for (auto& [name, value] : headers) {
    std::string lower = name;
    // Header names are lowered before comparing, so a caller's "cookie" or "AUTHORIZATION" also
    // suppresses the default bearer token.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "authorization" || lower == "cookie") return;
  }
  // authHeader uses the key parsed from the listening line, not the constant directly.
  headers.push_back(s.authHeader());
}

}  // namespace

TestServer::TestServer(ServerOptions opts) {
  m_dataDir = m_root.path() + "/TOVEL-AI";
  SpawnOptions so;
  so.argv = {TOVEL_BINARY};
  so.argv.insert(so.argv.end(), opts.args.begin(), opts.args.end());
  so.envAdd = {"LOCALAPPDATA=" + m_root.path()};
  bool ownKey = false;
  // A prefix test: any caller entry starting with TOVEL_ACCESS_KEY counts, including an empty
  // "TOVEL_ACCESS_KEY=", and stops the default key from being added.
  for (auto& e : opts.env) ownKey |= e.rfind("TOVEL_ACCESS_KEY", 0) == 0;
  if (!ownKey) so.envAdd.push_back(std::string("TOVEL_ACCESS_KEY=") + kTestAccessKey);
  // Caller entries are appended after the defaults.
  so.envAdd.insert(so.envAdd.end(), opts.env.begin(), opts.env.end());
  so.dir = opts.cwd;
  // Standard error is piped because the listening line is read from it.
  so.err = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(so);
  if (!child) throw std::runtime_error(child.error());
  m_proc = std::move(*child);
  const std::string marker = "listening at http://127.0.0.1:";
  // The server gets ten seconds to print the listening line; 100 ms polls let the deadline be
  // checked even when nothing is written.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{static_cast<int>(m_proc.stderrPipe().native()), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = ::read(static_cast<int>(m_proc.stderrPipe().native()), buf, sizeof buf);
      // End of file or a read error means the child closed standard error, so waiting stops and
      // the constructor throws with what was logged.
      if (n <= 0) break;
      m_log.append(buf, static_cast<size_t>(n));
      // The match also waits for the newline after the marker, so a line split across two reads is
      // never parsed half-written.
      if (auto at = m_log.find(marker); at != std::string::npos && m_log.find('\n', at) != std::string::npos) {
        m_port = std::atoi(m_log.c_str() + at + marker.size());
        m_base = "http://127.0.0.1:" + std::to_string(m_port);
        std::string line = m_log.substr(at, m_log.find('\n', at) - at);
        // The offset 6 is the length of "/?key="; everything after it up to the newline becomes
        // the key, and a line without that part leaves m_key empty.
        if (auto k = line.find("/?key="); k != std::string::npos) m_key = line.substr(k + 6);
        return;
      }
    }
  }
  // The message carries everything read so far, to show why the start failed.
  throw std::runtime_error("server did not start: " + m_log);
}

TestServer::~TestServer() {
  if (m_proc.running()) interrupt();
}

std::string TestServer::log() {
  for (;;) {
    pollfd p{static_cast<int>(m_proc.stderrPipe().native()), POLLIN, 0};
    // A zero timeout makes this non-blocking: it takes only bytes already waiting and stops once
    // the pipe is empty; a negative descriptor ends it before polling.
    if (static_cast<int>(m_proc.stderrPipe().native()) < 0 || ::poll(&p, 1, 0) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(static_cast<int>(m_proc.stderrPipe().native()), buf, sizeof buf);
    if (n <= 0) break;
    m_log.append(buf, static_cast<size_t>(n));
  }
  return m_log;
}

ExitStatus TestServer::interrupt() {
  ::kill(static_cast<pid_t>(m_proc.processId()), SIGINT);
  auto status = m_proc.wait();
  return status;
}

HttpResponse TestServer::get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers) const {
  HttpRequest req;
  req.url = url(path);
  addAuth(headers, *this);
  req.headers = std::move(headers);
  // GET requests wait up to 60 seconds, POST requests up to 120.
  req.timeout = std::chrono::seconds(60);
  auto r = httpFetch(req);
  // A failed fetch throws with its error text.
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

HttpResponse TestServer::post(const std::string& path, const std::string& body,
                              std::vector<std::pair<std::string, std::string>> headers) const {
  HttpRequest req;
  req.method = "POST";
  req.url = url(path);
  req.body = body;
  addAuth(headers, *this);
  req.headers = std::move(headers);
  req.timeout = std::chrono::seconds(120);
  auto r = httpFetch(req);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

std::vector<SSEEvent> parseSSE(const std::string& body) {
  std::vector<SSEEvent> out;
  size_t pos = 0;
  while (pos < body.size()) {
    // Events are separated by a blank line; a last block without one runs to the end of the body.
    size_t end = body.find("\n\n", pos);
    if (end == std::string::npos) end = body.size();
    std::string block = body.substr(pos, end - pos);
    pos = end + 2;
    SSEEvent ev;
    size_t lp = 0;
    bool any = false;
    while (lp < block.size()) {
      size_t le = block.find('\n', lp);
      if (le == std::string::npos) le = block.size();
      std::string line = block.substr(lp, le - lp);
      lp = le + 1;
      // Only lines with the exact "event: " or "data: " prefix are read; a later line of the same
      // kind overwrites an earlier one, so multi-line data keeps only its last line, and blocks
      // with neither field are dropped.
      if (line.rfind("event: ", 0) == 0) ev.event = line.substr(7), any = true;
      else if (line.rfind("data: ", 0) == 0) ev.data = line.substr(6), any = true;
    }
    if (any) out.push_back(ev);
  }
  return out;
}

std::string rawHTTP(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // A failed connect yields an empty string rather than an error.
    return {};
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Reading stops when the server closes the connection or sends nothing for 5 seconds, so a
    // kept-alive connection costs that wait.
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}
