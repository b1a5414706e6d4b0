// A stand-in for llama.cpp's llama-server, built to <build>/fakes/llama-server.
// It takes the workstation's command line, listens where it is told, and
// answers /health and /v1/chat/completions from a script, so tests can drive
// the model server's every behaviour without a model.
//
// Command line: -m <file> --host <addr> --port <n> [--mmproj <file>]
// [--api-key <key>] and any other flags (ignored). Like the real server it
// exits 1 when the -m file does not exist or the port cannot be bound.
//
// API key: given with --api-key or in LLAMA_API_KEY (the flag wins), as the
// real server takes it. Then every path but /health and /v1/health needs
// "Authorization: Bearer <key>" (or X-Api-Key: <key>) and is otherwise
// answered 401 {"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}}.
//
// Knobs (environment variables; the workstation passes its environment on):
//
//   FAKE_LLAMA_LOG=<file>       Appends one JSON object per line:
//                                 {"event":"launch","pid":P,"argv":[...]}        at start
//                                 {"event":"request","n":N,"path":"/v1/chat/completions","body":<JSON>}
//                                 {"event":"client_closed","n":N}   the client went away mid-reply
//                                 {"event":"refused","path":P}      answered 401 (no or wrong key)
//                               "request" and "refused" carry "authorization", the
//                               Authorization header as received ("" when none).
//                               N counts chat requests of this process from 0; `body`
//                               is the request body parsed (a string when not JSON),
//                               `body_text` the body exactly as received.
//   FAKE_LLAMA_SCRIPT=<file>    JSON array of replies, read again on every chat request
//                               (so a test may rewrite it between turns).
//   FAKE_LLAMA_REPLIES=<json>   The same array inline (used when no script file is set).
//                               Request N gets reply N; past the end the last reply
//                               repeats; with no script every reply is
//                               "Hello from the fake model.".
//   FAKE_LLAMA_HEALTH_DELAY_MS  /health answers 503 {"error":{..."Loading model"...}} for
//                               this long after start (default 0).
//   FAKE_LLAMA_HEALTH_STATUS    status of /health after the delay (default 200).
//   FAKE_LLAMA_HEALTH_HANG=1    /health never answers (waits until the client leaves).
//   FAKE_LLAMA_EXIT_AFTER_MS    the process exits by itself this long after start.
//   FAKE_LLAMA_EXIT_CODE        its exit code then (default 1).
//
// A reply is a string (the assistant's text) or an object with these members,
// all optional:
//   "content":   text, or a list of pieces; text is cut into pieces at spaces.
//   "reasoning": the same, sent as reasoning_content before the content.
//   "repeat":    N, the content pieces are sent N times over (long streams).
//   "timestamps": true, every streamed chunk carries "t_us", the wall-clock
//                microseconds at which it was written (latency benchmarks).
//   "raw":       list of strings written verbatim as the streamed body, one
//                transfer chunk each (blank lines, CRLF, huge lines, a last line
//                without newline); replaces the generated stream.
//   "status":    HTTP status other than 200; the body is then "body" if given,
//                else {"error":{"code":S,"message":<"error" or "fake failure">,"type":"server_error"}}.
//   "body":      the whole reply body as text (with or without "status").
//   "delay_ms":  wait before answering; "chunk_delay_ms": wait between chunks.
//   "hang":      true, never answer; "hang_after": K, stop after K chunks; both
//                wait until the client leaves (then log client_closed).
//   "break_after": K, drop the connection after K chunks, mid-stream.
//   "exit":      true, the process exits (code 3) on receiving this request.
// Streamed replies look like the real server's: "data: <chunk>" lines each
// followed by a blank line, a first chunk with the role, a last chunk with
// finish_reason "stop", then "data: [DONE]"; chunked transfer encoding.
// Non-streamed replies: {"choices":[{"message":{"role","content"[,"reasoning_content"]}}],...}.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

Clock::time_point g_start;
std::string g_apiKey;  // empty: no key needed
std::atomic<int> g_chatCount{0};
std::mutex g_logMu;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
long envInt(const char* name, long def) {
  std::string v = env(name);
  return v.empty() ? def : std::atol(v.c_str());
}

void logEvent(const ordered_json& ev) {
  std::string path = env("FAKE_LLAMA_LOG");
  if (path.empty()) return;
  std::string line = ev.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(g_logMu);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Blocks until the peer closes its end.
void waitForClose(int fd) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

void sleepMs(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string statusText(int s) {
  switch (s) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool sendPlain(int fd, int status, const std::string& body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
                     "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return sendAll(fd, head + body);
}

std::string errorBody(int code, const std::string& message, const std::string& type) {
  ordered_json e;
  e["error"] = {{"code", code}, {"message", message}, {"type", type}};
  return e.dump();
}

ordered_json loadScript() {
  std::string text;
  if (std::string path = env("FAKE_LLAMA_SCRIPT"); !path.empty()) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  } else {
    text = env("FAKE_LLAMA_REPLIES");
  }
  if (text.empty()) return ordered_json::array();
  auto v = ordered_json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) {
    std::fprintf(stderr, "fake llama-server: the reply script is not a JSON array\n");
    return ordered_json::array();
  }
  return v;
}

ordered_json replyFor(int n) {
  ordered_json script = loadScript();
  ordered_json r;
  if (script.empty()) r = "Hello from the fake model.";
  else r = script[std::min<size_t>(static_cast<size_t>(n), script.size() - 1)];
  if (r.is_string()) r = ordered_json{{"content", r}};
  return r;
}

std::vector<std::string> piecesOf(const ordered_json& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (auto& p : v) out.push_back(p.is_string() ? p.get<std::string>() : p.dump());
  } else if (v.is_string()) {
    std::string s = v.get<std::string>();
    size_t i = 0;
    while (i < s.size()) {
      size_t next = s.find(' ', i + 1);
      if (next == std::string::npos) next = s.size();
      out.push_back(s.substr(i, next - i));
      i = next;
    }
  }
  return out;
}

std::string joined(const ordered_json& v) {
  std::string s;
  for (auto& p : piecesOf(v)) s += p;
  return s;
}

long long wallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string chunkLine(const ordered_json& delta, const ordered_json& finish, bool stamp) {
  ordered_json c;
  c["choices"] = ordered_json::array({{{"finish_reason", finish}, {"index", 0}, {"delta", delta}}});
  c["created"] = 1700000000;
  c["id"] = "chatcmpl-fake";
  c["model"] = "fake";
  c["object"] = "chat.completion.chunk";
  if (stamp) c["t_us"] = wallMicros();
  return "data: " + c.dump() + "\n\n";
}

// One streamed reply. Returns false when the client went away.
bool streamReply(int fd, int n, const ordered_json& r) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  if (!sendAll(fd, head)) return false;
  long chunkDelay = r.value("chunk_delay_ms", 0L);
  long hangAfter = r.value("hang_after", -1L);
  long breakAfter = r.value("break_after", -1L);
  bool stamp = r.value("timestamps", false);
  long sent = 0;
  // Returns false to stop: the client left, or a hang/break was asked for.
  auto chunk = [&](const std::string& data) -> bool {
    if (hangAfter >= 0 && sent == hangAfter) {
      waitForClose(fd);
      logEvent({{"event", "client_closed"}, {"n", n}});
      return false;
    }
    if (breakAfter >= 0 && sent == breakAfter) {
      ::shutdown(fd, SHUT_RDWR);
      return false;
    }
    if (sent > 0) sleepMs(chunkDelay);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    if (!sendAll(fd, std::string(size) + data + "\r\n")) {
      logEvent({{"event", "client_closed"}, {"n", n}});
      return false;
    }
    ++sent;
    return true;
  };

  if (r.contains("raw")) {
    for (auto& item : r["raw"])
      if (!chunk(item.get<std::string>())) return false;
  } else {
    if (!chunk(chunkLine({{"role", "assistant"}, {"content", nullptr}}, nullptr, stamp))) return false;
    for (auto& p : piecesOf(r.value("reasoning", ordered_json())))
      if (!chunk(chunkLine({{"reasoning_content", p}}, nullptr, stamp))) return false;
    auto pieces = piecesOf(r.value("content", ordered_json()));
    long repeat = r.value("repeat", 1L);
    for (long i = 0; i < repeat; ++i)
      for (auto& p : pieces)
        if (!chunk(chunkLine({{"content", p}}, nullptr, stamp))) return false;
    if (!chunk(chunkLine(ordered_json::object(), "stop", stamp))) return false;
    if (!chunk("data: [DONE]\n\n")) return false;
  }
  if (hangAfter >= 0 && sent == hangAfter) {
    waitForClose(fd);
    logEvent({{"event", "client_closed"}, {"n", n}});
    return false;
  }
  return sendAll(fd, "0\r\n\r\n");
}

void answerChat(int fd, const std::string& body, const std::string& authorization) {
  int n = g_chatCount++;
  auto parsed = ordered_json::parse(body, nullptr, false);
  logEvent({{"event", "request"}, {"n", n}, {"path", "/v1/chat/completions"},
            {"body", parsed.is_discarded() ? ordered_json(body) : parsed}, {"body_text", body},
            {"authorization", authorization}});
  ordered_json r = replyFor(n);
  if (r.value("exit", false)) {
    std::fflush(nullptr);
    ::_exit(3);
  }
  sleepMs(r.value("delay_ms", 0L));
  if (r.value("hang", false)) {
    waitForClose(fd);
    logEvent({{"event", "client_closed"}, {"n", n}});
    return;
  }
  int status = r.value("status", 200);
  if (status != 200) {
    std::string b = r.contains("body") ? r["body"].get<std::string>()
                                       : errorBody(status, r.value("error", std::string("fake failure")), "server_error");
    sendPlain(fd, status, b);
    return;
  }
  if (r.contains("body")) {
    sendPlain(fd, 200, r["body"].get<std::string>());
    return;
  }
  bool stream = !parsed.is_discarded() && parsed.is_object() && parsed.value("stream", false);
  if (stream) {
    streamReply(fd, n, r);
    return;
  }
  ordered_json msg{{"role", "assistant"}, {"content", joined(r.value("content", ordered_json()))}};
  if (r.contains("reasoning")) msg["reasoning_content"] = joined(r["reasoning"]);
  ordered_json reply;
  reply["choices"] = ordered_json::array({{{"finish_reason", "stop"}, {"index", 0}, {"message", msg}}});
  reply["created"] = 1700000000;
  reply["model"] = "fake";
  reply["object"] = "chat.completion";
  reply["usage"] = {{"completion_tokens", 1}, {"prompt_tokens", 1}, {"total_tokens", 2}};
  reply["id"] = "chatcmpl-fake";
  sendPlain(fd, 200, reply.dump());
}

void answerHealth(int fd) {
  if (env("FAKE_LLAMA_HEALTH_HANG") == "1") {
    waitForClose(fd);
    return;
  }
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
  if (since < envInt("FAKE_LLAMA_HEALTH_DELAY_MS", 0)) {
    sendPlain(fd, 503, errorBody(503, "Loading model", "unavailable_error"));
    return;
  }
  int status = static_cast<int>(envInt("FAKE_LLAMA_HEALTH_STATUS", 200));
  sendPlain(fd, status, status == 200 ? R"({"status":"ok"})" : errorBody(status, "fake health failure", "server_error"));
}

void serveConnection(int fd) {
  std::string data;
  char buf[65536];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, headEnd);
  std::string body = data.substr(headEnd + 4);
  std::istringstream lines(head);
  std::string method, target;
  lines >> method >> target;
  size_t length = 0;
  std::string line, authorization, apiKeyHeader;
  auto valueOf = [](const std::string& l, size_t nameLength) {
    std::string v = l.substr(nameLength);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    return v;
  };
  while (std::getline(lines, line)) {
    std::string lower = line;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
    if (lower.rfind("authorization:", 0) == 0) authorization = valueOf(line, 14);
    if (lower.rfind("x-api-key:", 0) == 0) apiKeyHeader = valueOf(line, 10);
  }
  while (body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    body.append(buf, static_cast<size_t>(n));
  }
  std::string path = target.substr(0, target.find('?'));
  if (!g_apiKey.empty() && path != "/health" && path != "/v1/health") {
    // As the real server: the Authorization header, else X-Api-Key, each with
    // an optional "Bearer " prefix.
    std::string given = authorization.empty() ? apiKeyHeader : authorization;
    if (given.rfind("Bearer ", 0) == 0) given.erase(0, 7);
    if (given != g_apiKey) {
      logEvent({{"event", "refused"}, {"path", path}, {"authorization", authorization}});
      sendPlain(fd, 401, R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})");
      return;
    }
  }
  if ((path == "/health" || path == "/v1/health") && method == "GET") return answerHealth(fd);
  if (path == "/v1/chat/completions" && method == "POST") return answerChat(fd, body, authorization);
  sendPlain(fd, 404, errorBody(404, "File Not Found", "not_found_error"));
}

}  // namespace

int main(int argc, char** argv) {
  g_start = Clock::now();
  std::string model, host = "127.0.0.1";
  int port = 8080;
  ordered_json args = ordered_json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "-m" || a == "--model") model = next();
    else if (a == "--host") host = next();
    else if (a == "--port") port = std::atoi(next().c_str());
    else if (a == "--api-key") g_apiKey = next();
  }
  if (g_apiKey.empty()) g_apiKey = env("LLAMA_API_KEY");
  logEvent({{"event", "launch"}, {"pid", ::getpid()}, {"argv", args}});

  struct stat st {};
  if (model.empty() || ::stat(model.c_str(), &st) != 0) {
    std::fprintf(stderr, "fake llama-server: failed to load model '%s'\n", model.c_str());
    return 1;
  }
  if (long ms = envInt("FAKE_LLAMA_EXIT_AFTER_MS", -1); ms >= 0) {
    int code = static_cast<int>(envInt("FAKE_LLAMA_EXIT_CODE", 1));
    std::thread([ms, code] {
      sleepMs(ms);
      std::fflush(nullptr);
      ::_exit(code);
    }).detach();
  }

  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 128) != 0) {
    std::fprintf(stderr, "fake llama-server: couldn't bind HTTP server socket, hostname: %s, port: %d\n", host.c_str(),
                 port);
    return 1;
  }
  std::fprintf(stderr, "fake llama-server: listening on http://%s:%d\n", host.c_str(), port);
  for (;;) {
    int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([fd] {
      serveConnection(fd);
      ::close(fd);
    }).detach();
  }
}
