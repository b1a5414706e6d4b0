// Stands in for llama.cpp's llama-server.exe under Wine: it takes the
// workstation's command line, listens on the --port it is given, and answers
// /health and /v1/chat/completions (streamed or whole) from a script, so the
// Windows build's engine discovery, start-up, relay and agent can be checked
// without a model.
//
// Command line: -m <file> --host <addr> --port <n> [--api-key <key>] and any
// other flags (ignored). Exits 1 when the -m file does not exist or the port
// cannot be bound, as the real server does.
// API key: --api-key or LLAMA_API_KEY (the flag wins); then every path but
// /health needs "Authorization: Bearer <key>" and is otherwise answered 401.
// FAKE_LLAMA_REPLIES: a JSON array of reply texts; request N gets reply N and
// the last repeats; without it every reply is "Hello from the fake model.".
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

std::string g_key;
volatile LONG g_chats = 0;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool sendAll(SOCKET s, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    int n = ::send(s, data.data() + off, static_cast<int>(data.size() - off), 0);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void sendPlain(SOCKET s, int status, const char* reason, const std::string& body) {
  sendAll(s, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                 "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string replyFor(int n) {
  auto script = json::parse(env("FAKE_LLAMA_REPLIES"), nullptr, false);
  if (script.is_discarded() || !script.is_array() || script.empty()) return "Hello from the fake model.";
  const json& r = script[std::min<size_t>(static_cast<size_t>(n), script.size() - 1)];
  return r.is_string() ? r.get<std::string>() : r.dump();
}

std::string chunkLine(const json& delta, const json& finish) {
  json c = {{"choices", json::array({{{"finish_reason", finish}, {"index", 0}, {"delta", delta}}})},
            {"created", 1700000000},
            {"id", "chatcmpl-fake"},
            {"model", "fake"},
            {"object", "chat.completion.chunk"}};
  std::string line = "data: " + c.dump() + "\n\n";
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", line.size());
  return size + line + "\r\n";
}

void streamReply(SOCKET s, const std::string& text) {
  if (!sendAll(s, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
                  "Connection: close\r\n\r\n"))
    return;
  if (!sendAll(s, chunkLine({{"role", "assistant"}, {"content", nullptr}}, nullptr))) return;
  // Pieces cut at spaces, each its own chunk, as a model's tokens arrive.
  for (size_t i = 0; i < text.size();) {
    size_t next = text.find(' ', i + 1);
    if (next == std::string::npos) next = text.size();
    if (!sendAll(s, chunkLine({{"content", text.substr(i, next - i)}}, nullptr))) return;
    i = next;
    ::Sleep(5);
  }
  if (!sendAll(s, chunkLine(json::object(), "stop"))) return;
  std::string done = "data: [DONE]\n\n";
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", done.size());
  sendAll(s, size + done + "\r\n0\r\n\r\n");
}

DWORD WINAPI serve(void* arg) {
  SOCKET s = reinterpret_cast<SOCKET>(arg);
  std::string in;
  char buf[8192];
  size_t headEnd;
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return ::closesocket(s), 0;
    in.append(buf, static_cast<size_t>(n));
  }
  std::string head = in.substr(0, headEnd);
  std::string body = in.substr(headEnd + 4);
  std::string method = head.substr(0, head.find(' '));
  size_t pathStart = method.size() + 1;
  std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
  path = path.substr(0, path.find('?'));
  std::string auth;
  size_t length = 0;
  for (size_t at = head.find("\r\n"); at != std::string::npos;) {
    size_t end = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      if (name == "authorization") auth = value;
      if (name == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
    }
    at = end;
  }
  while (body.size() < length) {
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }

  if (path == "/health" || path == "/v1/health") {
    sendPlain(s, 200, "OK", R"({"status":"ok"})");
  } else if (!g_key.empty() && auth != "Bearer " + g_key) {
    sendPlain(s, 401, "Unauthorized",
              R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})");
  } else if (path == "/v1/chat/completions" && method == "POST") {
    auto req = json::parse(body, nullptr, false);
    std::string text = replyFor(static_cast<int>(::InterlockedIncrement(&g_chats)) - 1);
    if (!req.is_discarded() && req.value("stream", false)) {
      streamReply(s, text);
    } else {
      json r = {{"choices", json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", text}}},
                                          {"finish_reason", "stop"}}})},
                {"model", "fake"},
                {"object", "chat.completion"}};
      sendPlain(s, 200, "OK", r.dump());
    }
  } else {
    sendPlain(s, 404, "Not Found", R"({"error":{"code":404,"message":"File Not Found","type":"not_found_error"}})");
  }
  ::shutdown(s, SD_SEND);
  ::closesocket(s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model, host = "127.0.0.1", keyFlag;
  int port = 8080;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "-m") model = argv[++i];
    else if (a == "--host") host = argv[++i];
    else if (a == "--port") port = std::atoi(argv[++i]);
    else if (a == "--api-key") keyFlag = argv[++i];
  }
  g_key = keyFlag.empty() ? env("LLAMA_API_KEY") : keyFlag;
  if (model.empty() || ::GetFileAttributesA(model.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "fake llama-server: no model file %s\n", model.c_str());
    return 1;
  }
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  SOCKET ls = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  BOOL exclusive = TRUE;
  ::setsockopt(ls, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 16) != 0) {
    std::fprintf(stderr, "fake llama-server: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::fprintf(stderr, "fake llama-server: listening on %s:%d\n", host.c_str(), port);
  for (;;) {
    SOCKET c = ::accept(ls, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    HANDLE t = ::CreateThread(nullptr, 0, serve, reinterpret_cast<void*>(c), 0, nullptr);
    if (t) ::CloseHandle(t);
    else ::closesocket(c);
  }
}
