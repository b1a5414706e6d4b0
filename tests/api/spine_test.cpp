// The service's own behaviour: routing, file serving, the loopback check,
// the catalog, start-up and shutdown, through the real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "http/json.h"
#include "support/test_server.h"

namespace fs = std::filesystem;

namespace {

// Records a failure if the catalog request is not answered with 200, but still tries to parse the
// body.
SortedJson catalogOf(TestServer& s) {
  auto r = s.get("/api/models/catalog");
  EXPECT_EQ(r.status, 200);
  return SortedJson::parse(r.body);
}

// Returns a reference into the given catalog, so the catalog must outlive its use. A temporary
// such as catalogOf(s) lasts until the end of the full expression that reads the field. It throws
// if the id is missing, so the test stops with a message.
const SortedJson& engine(const SortedJson& catalog, const std::string& id) {
  for (const auto& e : catalog["engines"])
    if (e["id"] == id) return e;
  throw std::runtime_error("no engine " + id);
}

// A raw GET with the server's key, for requests our client would fix up.
std::string rawGet(const TestServer& s, const std::string& target, const std::string& extraHeaders = "") {
  // Connection: close lets rawHTTP read until the server hangs up. Each header in extraHeaders
  // must end in "\r\n" itself.
  return rawHTTP(s.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                               "\r\nAuthorization: Bearer " + s.key() + "\r\n" + extraHeaders +
                               "Connection: close\r\n\r\n");
}

bool modelInstalled(const SortedJson& catalog, const std::string& id) {
  for (const auto& m : catalog["models"])
    if (m["id"] == id) return m["installed"].get<bool>();
  throw std::runtime_error("no model " + id);
}

TEST(Routing, UnknownPathsRedirectsAndOutputs) {
  TestServer s;
  auto unknown = s.get("/api/unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");
  EXPECT_EQ(unknown.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(unknown.header("X-Content-Type-Options"), "nosniff");

  // /outputs without a trailing slash is answered with a redirect to the folder form.
  std::string redirect = rawGet(s, "/outputs");
  EXPECT_EQ(redirect.rfind("HTTP/1.1 301", 0), 0u) << redirect;
  EXPECT_NE(redirect.find("Location: /outputs/\r\n"), std::string::npos);

  auto listing = s.get("/outputs/");
  EXPECT_EQ(listing.status, 200);
  // The listing shows each subfolder as link text between ">" and "<".
  for (const char* dir : {">3d/<", ">images/<", ">videos/<"}) EXPECT_NE(listing.body.find(dir), std::string::npos);

  // A file outside outputs that must never leak through a path that climbs out of it.
  std::ofstream(s.dataDir() + "/models/secret.gguf") << "weights";
  // The three paths climb out with plain dots, percent-encoded dots, and two levels from a
  // subfolder.
  for (const char* path : {"/outputs/../models/secret.gguf", "/outputs/%2e%2e/models/secret.gguf",
                           "/outputs/images/../../models/secret.gguf"}) {
    SCOPED_TRACE(path);
    std::string raw = rawGet(s, path);
    EXPECT_EQ(raw.find("weights"), std::string::npos);
    EXPECT_EQ(raw.rfind("HTTP/1.1 301", 0), 0u) << raw;  // sent to the cleaned path, which is not below /outputs/
  }
  // The models folder has no route of its own.
  EXPECT_EQ(s.get("/models/secret.gguf").status, 404);
}

TEST(Routing, OutputFilesHonourRangesAndConditions) {
  TestServer s;
  std::string content;
  // 1000 bytes cycling through a to z, so each slice checked below is pinned to its offset.
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(s.dataDir() + "/outputs/videos/clip.mp4", std::ios::binary) << content;

  auto whole = s.get("/outputs/videos/clip.mp4");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  std::string modified = whole.header("Last-Modified");
  EXPECT_FALSE(modified.empty());

  // Both ends of the range are inclusive: 10 through 19 is 10 bytes.
  auto part = s.get("/outputs/videos/clip.mp4", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(10, 10));
  EXPECT_EQ(part.header("Content-Range"), "bytes 10-19/1000");

  // A suffix range: the last 5 of 1000 bytes start at offset 995.
  auto tail = s.get("/outputs/videos/clip.mp4", {{"Range", "bytes=-5"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, content.substr(995));

  // A start at or past the 1000-byte size gives 416, with "*" in place of a range and the total
  // size.
  auto beyond = s.get("/outputs/videos/clip.mp4", {{"Range", "bytes=5000-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */1000");

  // The file's own Last-Modified value is sent back, so nothing has changed and the reply is 304
  // with an empty body.
  auto notModified = s.get("/outputs/videos/clip.mp4", {{"If-Modified-Since", modified}});
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.body, "");

  EXPECT_EQ(s.get("/outputs/videos/missing.mp4").status, 404);
}

TEST(Routing, PageIsServedFromTheExecutable) {
  TestServer s;
  auto page = s.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The page carries no modification time, unlike files from the outputs folder.
  EXPECT_TRUE(page.header("Last-Modified").empty());
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  std::string raw = rawGet(s, "/index.html");
  // /index.html is sent to the relative address of the page itself.
  EXPECT_NE(raw.find("Location: ./\r\n"), std::string::npos) << raw;
}

TEST(Security, ForeignHostAndOriginAreRefused) {
  TestServer s;
  std::string port = std::to_string(s.port());
  auto ask = [&](const std::string& path, const std::string& host, const std::string& origin) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + "Authorization: Bearer " + s.key() + "\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    req += "Connection: close\r\n\r\n";
    std::string raw = rawHTTP(s.port(), req);
    // Returns the status code, which sits at offset 9 of "HTTP/1.1 403 Forbidden" and gives "403".
    return raw.substr(9, 3);
  };
  EXPECT_EQ(ask("/api/models/catalog", "127.0.0.1:" + port, ""), "200");
  EXPECT_EQ(ask("/api/models/catalog", "localhost:" + port, "http://localhost:" + port), "200");
  EXPECT_EQ(ask("/api/models/catalog", "evil.example:" + port, ""), "403");  // DNS rebinding
  // A loopback address on a port other than the server's is refused as well.
  EXPECT_EQ(ask("/api/models/catalog", "127.0.0.1:1", ""), "403");
  // A foreign Origin is refused even when the Host is correct.
  EXPECT_EQ(ask("/api/models/catalog", "127.0.0.1:" + port, "https://evil.example"), "403");
  EXPECT_EQ(ask("/", "127.0.0.1:" + port, "https://evil.example"), "200");  // the page itself is not an API
}

TEST(Catalog, EmptyDataFolderHasNothingInstalled) {
  TempDir emptyPath;
  // An empty search path, so no engine can be found outside the data folder.
  TestServer s({.env = {"PATH=" + emptyPath.path()}});
  auto body = s.get("/api/models/catalog").body;
  EXPECT_NE(body.find("DeepSeek-V4-Pro 4B \\u0026 Qwen3.5-2B GGUF."), std::string::npos);  // & escaped
  auto c = SortedJson::parse(body);
  // Three engines and five models are expected.
  ASSERT_EQ(c["engines"].size(), 3u);
  ASSERT_EQ(c["models"].size(), 5u);
  for (const auto& e : c["engines"]) {
    EXPECT_FALSE(e["installed"].get<bool>());
    EXPECT_FALSE(e.contains("exe_path"));
  }
  for (const auto& m : c["models"]) EXPECT_FALSE(m["installed"].get<bool>());
  EXPECT_FALSE(c["llm_running"].get<bool>());
  // Record fields keep their order on the wire.
  EXPECT_NE(body.find(R"({"id":"llama.cpp","name":"llama.cpp Server","description":)"), std::string::npos);
  EXPECT_NE(body.find(R"("files":[{"url":"https://huggingface.co/mradermacher/)"), std::string::npos);
}

TEST(Catalog, FindsEnginesAndModelFilesOnDisk) {
  TempDir bin;
  std::string python = bin.write("python3", "#!/bin/sh\n", true);
  // The hub address is the base that the download URL checked at the end is built from.
  TestServer s({.env = {"PATH=" + bin.path(), "TOVEL_HUB_URL=http://127.0.0.1:9/"}});
  std::string engines = s.dataDir() + "/engines";
  auto write = [](const std::string& path, const std::string& content = "x", bool exec = true) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
    if (exec) fs::permissions(path, fs::perms::owner_all);
  };

  // Found despite the upper-case file name.
  write(engines + "/llama/build/bin/LLAMA-SERVER");
  auto c = catalogOf(s);
  EXPECT_EQ(engine(c, "llama.cpp")["exe_path"], engines + "/llama/build/bin/LLAMA-SERVER");
  // A subfolder named "a" sorts before the file itself and is searched first.
  write(engines + "/llama/llama-server");
  write(engines + "/llama/a/llama-server");
  c = catalogOf(s);
  EXPECT_EQ(engine(c, "llama.cpp")["exe_path"], engines + "/llama/a/llama-server");

  // sd-cli only on the search path.
  std::string sd = bin.write("sd-cli", "#!/bin/sh\n", true);
  c = catalogOf(s);
  EXPECT_EQ(engine(c, "stable-diffusion.cpp")["exe_path"], sd);

  // run.py with a Python on the search path, then with its own environment.
  write(engines + "/triposr/run.py", "print()", false);
  c = catalogOf(s);
  EXPECT_TRUE(engine(c, "triposr")["installed"].get<bool>());
  EXPECT_EQ(engine(c, "triposr")["exe_path"], engines + "/triposr/run.py");
  // With python3 gone from the search path, triposr is no longer installed until its own venv
  // python3 appears.
  fs::remove(python);
  EXPECT_FALSE(engine(catalogOf(s), "triposr")["installed"].get<bool>());
  write(engines + "/triposr/venv/bin/python3");
  EXPECT_TRUE(engine(catalogOf(s), "triposr")["installed"].get<bool>());

  // Model files: a .part does not count, a zero-byte file does.
  std::string models = s.dataDir() + "/models/";
  // Empty files, which still count as present.
  for (const char* f : {"flux1-schnell-q4_0.gguf", "ae.safetensors", "clip_l.safetensors"}) write(models + f, "", false);
  write(models + "t5xxl_fp8_e4m3fn.safetensors.part", "partial", false);
  // One file exists only as ".part", so the model is not installed until it is renamed.
  EXPECT_FALSE(modelInstalled(catalogOf(s), "flux1-schnell-gguf"));
  fs::rename(models + "t5xxl_fp8_e4m3fn.safetensors.part", models + "t5xxl_fp8_e4m3fn.safetensors");
  c = catalogOf(s);
  EXPECT_TRUE(modelInstalled(c, "flux1-schnell-gguf"));
  // The third model's first file is expected to point at the overridden hub base.
  EXPECT_EQ(c["models"][2]["files"][0]["url"],
            "http://127.0.0.1:9/leejet/FLUX.1-schnell-gguf/resolve/main/flux1-schnell-q4_0.gguf");
}

TEST(Startup, CreatesTheDataFoldersAndStopsOnInterrupt) {
  TestServer s;
  for (const char* dir : {"engines", "models", "outputs/images", "outputs/videos", "outputs/3d", "sessions"})
    EXPECT_TRUE(fs::is_directory(s.dataDir() + "/" + dir)) << dir;
  // The startup line is expected in the log.
  EXPECT_NE(s.log().find("TOVEL AI LOCAL headless daemon listening at http://127.0.0.1:"), std::string::npos);
  auto start = std::chrono::steady_clock::now();
  // The process must exit by itself with code 0 within 5 seconds.
  auto status = s.interrupt();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Holds loopback ports busy for a test.
struct BusyPorts {
  std::vector<int> fds;
  // Binds the loopback port and listens on it, which keeps the port taken. On failure it closes
  // the socket and returns false.
  bool hold(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      return false;
    }
    fds.push_back(fd);
    return true;
  }
  ~BusyPorts() {
    for (int fd : fds) ::close(fd);
  }
};

// A base port whose next 21 ports are free right now.
int freeRange(BusyPorts& busy, int count) {
  // The starting point depends on the process id, so test processes running at once begin in
  // different places. For example, pid 12345 starts at 30000 + 345 * 10 = 33450, then tries every
  // 37th port below 60000.
  for (int base = 30000 + (::getpid() % 2000) * 10; base < 60000; base += 37) {
    BusyPorts probe;
    bool ok = true;
    // Checks 21 consecutive ports, base through base + 20.
    for (int p = base; p < base + 21 && ok; ++p) ok = probe.hold(p);
    if (!ok) continue;
    // Closed by hand and then cleared, so that probe's destructor does not close them a second
    // time.
    for (int fd : probe.fds) ::close(fd);
    probe.fds.clear();
    // Returns -1 if a port was taken between the probe and this hold.
    for (int p = base; p < base + count; ++p)
      if (!busy.hold(p)) return -1;
    return base;
  }
  return -1;
}

TEST(Startup, PortFallback) {
  {
    BusyPorts busy;
    int base = freeRange(busy, 1);
    ASSERT_GT(base, 0);
    // With only the base port taken, the server is expected on base + 1.
    TestServer s({.args = {"-headless", "-port", std::to_string(base)}});
    EXPECT_EQ(s.port(), base + 1);
  }
  {
    BusyPorts busy;
    int base = freeRange(busy, 20);
    ASSERT_GT(base, 0);
    // The "-port=N" form is used here, next to the "-port N" form above. With 20 ports taken, the
    // server must land outside that block and still answer.
    TestServer s({.args = {"-headless", "-port=" + std::to_string(base)}});
    EXPECT_TRUE(s.port() < base || s.port() >= base + 20) << s.port();
    EXPECT_EQ(s.get("/api/models/catalog").status, 200);
  }
}

TEST(Startup, BadFlagExitsTwo) {
  SpawnOptions opts;
  opts.argv = {TOVEL_BINARY, "-bogus"};
  opts.err = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(opts);
  ASSERT_TRUE(child);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = child->stderrPipe().read(buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(child->wait().code, 2);
  EXPECT_NE(err.find("flag provided but not defined: -bogus"), std::string::npos);
  // The usage text must list the -port flag.
  EXPECT_NE(err.find("-port int"), std::string::npos);
}

}  // namespace

namespace {

// Digits start at offset 9 of the status line: "HTTP/1.1 401 Unauthorized" gives 401. A reply of
// 12 characters or fewer, such as the empty reply from a closed connection, gives 0.
int statusOf(const std::string& raw) { return raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0; }

// Matches a whole header name at the start of a line, case-sensitively, and only inside the head;
// a match after the blank line belongs to the body and is ignored. It returns empty when the
// header is missing.
std::string headerOf(const std::string& raw, const std::string& name) {
  size_t at = raw.find("\r\n" + name + ": ");
  if (at == std::string::npos || at > raw.find("\r\n\r\n")) return {};
  // Skips the leading "\r\n" and the ": " after the name.
  at += name.size() + 4;
  return raw.substr(at, raw.find("\r\n", at) - at);
}

TEST(AccessKey, EveryRequestNeedsTheKey) {
  TestServer s;
  const std::string key = s.key();
  // The test server is expected to run with kTestAccessKey.
  ASSERT_EQ(key, kTestAccessKey);
  const std::string cookie = "Cookie: tovel_key=" + key + "\r\n";
  struct Case {
    const char* name;
    std::string target;
    std::string headers;
    int status;
  };
  // Bearer and cookie are accepted, but a key in an API call's query is not. A foreign Origin or a
  // cross-site fetch is refused with 403 even when the cookie is valid.
  const std::vector<Case> cases = {
      {"nothing, API", "/api/models/catalog", "", 401},
      {"nothing, page", "/", "", 401},
      {"nothing, page file", "/favicon-32.png", "", 401},
      {"nothing, outputs", "/outputs/", "", 401},
      {"nothing, any other route family", "/v1/models", "", 401},
      {"wrong bearer", "/api/models/catalog", "Authorization: Bearer " + key + "x\r\n", 401},
      {"key as a prefix of the bearer", "/api/models/catalog", "Authorization: Bearer " + key.substr(0, 10) + "\r\n", 401},
      {"wrong cookie", "/api/models/catalog", "Cookie: tovel_key=wrong-key-0123456789\r\n", 401},
      {"key in an API call's query", "/api/models/catalog?key=" + key, "", 401},
      {"wrong key on a page visit", "/?key=wrong-key-0123456789", "", 401},
      {"bearer", "/api/models/catalog", "Authorization: Bearer " + key + "\r\n", 200},
      {"bearer, scheme in lower case", "/api/models/catalog", "Authorization: bearer " + key + "\r\n", 200},
      {"cookie among others", "/api/models/catalog", "Cookie: a=b; tovel_key=" + key + "; c=d\r\n", 200},
      {"cookie, page", "/", cookie, 200},
      {"cookie, outputs", "/outputs/", cookie, 200},
      {"foreign Origin with a valid cookie", "/api/models/catalog", cookie + "Origin: https://evil.example\r\n", 403},
      {"cross-site fetch with a valid cookie", "/api/models/catalog", cookie + "Sec-Fetch-Site: cross-site\r\n", 403},
      {"same-origin fetch", "/api/models/catalog", cookie + "Sec-Fetch-Site: same-origin\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = rawHTTP(s.port(), "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                                            "\r\n" + c.headers + "Connection: close\r\n\r\n");
    EXPECT_EQ(statusOf(raw), c.status) << raw.substr(0, 400);
    // Each refusal must show the placeholder address and never the real key.
    if (c.status == 401) {
      EXPECT_NE(raw.find("TOVEL AI LOCAL headless daemon listening at http://127.0.0.1:PORT/?key=KEY"), std::string::npos)
          << raw;
      EXPECT_EQ(raw.find(key), std::string::npos) << "the refusal shows the key";
    }
  }
}

TEST(AccessKey, PageVisitWithTheKeyMovesItIntoACookie) {
  TestServer s;
  const std::string key = s.key();
  struct Case {
    std::string target;
    std::string location;
  };
  // The key parameter is removed from the query, and the other parameters keep their order and
  // encoding.
  const std::vector<Case> cases = {
      {"/?key=" + key, "/"},
      {"/?lang=en&key=" + key + "&x=%20y", "/?lang=en&x=%20y"},
      {"/outputs/images/?key=" + key, "/outputs/images/"},
      {"//evil.example/?key=" + key, "/evil.example/"},  // never a redirect to another host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string raw = rawHTTP(s.port(), "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                                            "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(raw), 303) << raw;
    // The cookie is HttpOnly, SameSite=Strict and valid for every path.
    EXPECT_EQ(headerOf(raw, "Set-Cookie"), "tovel_key=" + key + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(headerOf(raw, "Location"), c.location);
  }
  // The browser comes back with the cookie and gets the page.
  auto page = s.get("/", {{"Cookie", "tovel_key=" + key}});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos);
}

TEST(AccessKey, RandomKeyIsShownOnlyInTheAddressLine) {
  // An empty TOVEL_ACCESS_KEY makes each server pick its own random key.
  TestServer a({.env = {"TOVEL_ACCESS_KEY="}});
  TestServer b({.env = {"TOVEL_ACCESS_KEY="}});
  const std::string key = a.key();
  EXPECT_GE(key.size(), 22u);  // at least 128 bits in base64
  EXPECT_NE(key, b.key());
  // Only letters, digits, "-" and "_", the URL-safe base64 alphabet.
  EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }))
      << key;
  EXPECT_EQ(a.get("/api/models/catalog").status, 200);
  // One server's key is refused by the other.
  EXPECT_EQ(a.get("/api/models/catalog", {{"Authorization", "Bearer " + b.key()}}).status, 401);
  EXPECT_EQ(statusOf(rawGet(a, "/?key=" + key)), 303);
  // The server is stopped first so that its log is complete.
  EXPECT_EQ(a.interrupt().exitCode(), 0);
  std::string log = a.log();
  const std::string line = "TOVEL AI LOCAL headless daemon listening at http://127.0.0.1:" + std::to_string(a.port()) +
                           "/?key=" + key + "\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The first time the key appears is at the end of the address line, just before its "\n".
  EXPECT_EQ(log.find(key), log.find(line) + line.size() - key.size() - 1);
  // The key does not appear again after that line.
  EXPECT_EQ(log.find(key, log.find(line) + line.size()), std::string::npos) << log;
}

TEST(AccessKey, UnusableKeyFromTheEnvironmentStopsTheStart) {
  struct Case {
    const char* value;
    const char* message;
  };
  // "fifteen-chars15" is 15 characters, one short. The third value is long enough but contains
  // spaces and a ";".
  for (const Case& c : {Case{"fifteen-chars15", "TOVEL_ACCESS_KEY is too short: it needs at least 16 characters"},
                        Case{"x", "TOVEL_ACCESS_KEY is too short"},
                        Case{"sixteen chars; and more", "TOVEL_ACCESS_KEY may only contain letters, digits"}}) {
    SCOPED_TRACE(c.value);
    TempDir root;
    SpawnOptions opts;
    opts.argv = {TOVEL_BINARY, "-headless", "-port", "0"};
    opts.envAdd = {"LOCALAPPDATA=" + root.path(), std::string("TOVEL_ACCESS_KEY=") + c.value};
    opts.err = SpawnOptions::Output::Pipe;
    auto child = ChildProcess::spawn(opts);
    ASSERT_TRUE(child);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = child->stderrPipe().read(buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    // Each of these start-ups must end with exit code 1.
    EXPECT_EQ(child->wait().exitCode(), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The rejected value must not be echoed in the error output.
    EXPECT_EQ(err.find(c.value), std::string::npos) << "the key was logged";
    // The server must stop before it starts listening.
    EXPECT_EQ(err.find("listening"), std::string::npos);
  }
}

TEST(Hygiene, HostileRequestsAreRefused) {
  TestServer s;
  const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\nAuthorization: Bearer " +
                           s.key() + "\r\nConnection: close\r\n";
  std::string chunked = "POST /api/chat/start" + head + "Transfer-Encoding: chunked\r\n\r\n";
  // The chunk size 2800000 in hex is 41943040 bytes, which equals 40u << 20. A second chunk of the
  // same size is then announced, which would bring the body to 80 MiB.
  chunked += "2800000\r\n" + std::string(40u << 20, ' ') + "\r\n" + "2800000\r\n";  // 40 MiB, then 40 more announced
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The encoded line break has to stay encoded in the Location header, so no X-Injected header
  // line appears. A NUL byte in a path or query gives 400. Content-Length 3221225472 is 3 GiB,
  // which is refused from the header alone.
  const std::vector<Case> cases = {
      {"line break smuggled into a redirect", "GET //x%0d%0aX-Injected:%20yes" + head + "\r\n", 301,
       {"\r\nLocation: /x%0D%0AX-Injected:%20yes\r\n"}, {"\r\nX-Injected"}},
      {"NUL byte in an outputs path", "GET /outputs/..%00/x/" + head + "\r\n", 400, {}, {"models/", "engines/"}},
      {"NUL byte in a query", "GET /api/workspace/tree?path=%2Ftmp%00x" + head + "\r\n", 400, {}, {}},
      {"body announced past 64 MiB", "POST /api/chat/start" + head + "Content-Length: 3221225472\r\n\r\n{}", 413,
       {"request body too large"}, {}},
      {"chunked body growing past 64 MiB", chunked, 413, {"request body too large"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = rawHTTP(s.port(), c.request);
    EXPECT_EQ(statusOf(raw), c.status) << raw.substr(0, 400);
    for (auto& p : c.present) EXPECT_NE(raw.find(p), std::string::npos) << p << "\n" << raw.substr(0, 400);
    for (auto& a : c.absent) EXPECT_EQ(raw.find(a), std::string::npos) << a << "\n" << raw.substr(0, 400);
  }
  // The service still answers afterwards.
  EXPECT_EQ(s.get("/api/models/catalog").status, 200);
}

}  // namespace
