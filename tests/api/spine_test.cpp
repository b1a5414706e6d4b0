// The service's own behaviour: routing, file serving, the loopback check,
// the catalog, start-up and shutdown, through the real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "host/json.h"
#include "support/test_server.h"

namespace fs = std::filesystem;

namespace {

SortedJson catalogOf(TestServer& s) {
  auto r = s.get("/api/models/catalog");
  EXPECT_EQ(r.status, 200);
  return SortedJson::parse(r.body);
}

const SortedJson& engine(const SortedJson& catalog, const std::string& id) {
  for (const auto& e : catalog["engines"])
    if (e["id"] == id) return e;
  throw std::runtime_error("no engine " + id);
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

  std::string redirect = rawHTTP(s.port(), "GET /outputs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                                               "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(redirect.rfind("HTTP/1.1 301", 0), 0u) << redirect;
  EXPECT_NE(redirect.find("Location: /outputs/\r\n"), std::string::npos);

  auto listing = s.get("/outputs/");
  EXPECT_EQ(listing.status, 200);
  for (const char* dir : {">3d/<", ">images/<", ">videos/<"}) EXPECT_NE(listing.body.find(dir), std::string::npos);

  std::ofstream(s.dataDir() + "/models/secret.gguf") << "weights";
  for (const char* path : {"/outputs/../models/secret.gguf", "/outputs/%2e%2e/models/secret.gguf",
                           "/outputs/images/../../models/secret.gguf"}) {
    SCOPED_TRACE(path);
    std::string raw = rawHTTP(s.port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                            std::to_string(s.port()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw.find("weights"), std::string::npos);
    EXPECT_EQ(raw.rfind("HTTP/1.1 301", 0), 0u) << raw;  // sent to the cleaned path, which is not below /outputs/
  }
  EXPECT_EQ(s.get("/models/secret.gguf").status, 404);
}

TEST(Routing, OutputFilesHonourRangesAndConditions) {
  TestServer s;
  std::string content;
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(s.dataDir() + "/outputs/videos/clip.mp4", std::ios::binary) << content;

  auto whole = s.get("/outputs/videos/clip.mp4");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  std::string modified = whole.header("Last-Modified");
  EXPECT_FALSE(modified.empty());

  auto part = s.get("/outputs/videos/clip.mp4", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(10, 10));
  EXPECT_EQ(part.header("Content-Range"), "bytes 10-19/1000");

  auto tail = s.get("/outputs/videos/clip.mp4", {{"Range", "bytes=-5"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, content.substr(995));

  auto beyond = s.get("/outputs/videos/clip.mp4", {{"Range", "bytes=5000-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */1000");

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
  EXPECT_TRUE(page.header("Last-Modified").empty());
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  std::string raw = rawHTTP(s.port(), "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                                          "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(raw.find("Location: ./\r\n"), std::string::npos) << raw;
}

TEST(Security, ForeignHostAndOriginAreRefused) {
  TestServer s;
  std::string port = std::to_string(s.port());
  auto ask = [&](const std::string& path, const std::string& host, const std::string& origin) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    req += "Connection: close\r\n\r\n";
    std::string raw = rawHTTP(s.port(), req);
    return raw.substr(9, 3);
  };
  EXPECT_EQ(ask("/api/models/catalog", "127.0.0.1:" + port, ""), "200");
  EXPECT_EQ(ask("/api/models/catalog", "localhost:" + port, "http://localhost:" + port), "200");
  EXPECT_EQ(ask("/api/models/catalog", "evil.example:" + port, ""), "403");  // DNS rebinding
  EXPECT_EQ(ask("/api/models/catalog", "127.0.0.1:1", ""), "403");
  EXPECT_EQ(ask("/api/models/catalog", "127.0.0.1:" + port, "https://evil.example"), "403");
  EXPECT_EQ(ask("/", "127.0.0.1:" + port, "https://evil.example"), "200");  // the page itself is not an API
}

TEST(Catalog, EmptyDataFolderHasNothingInstalled) {
  TempDir emptyPath;
  TestServer s({.env = {"PATH=" + emptyPath.path()}});
  auto body = s.get("/api/models/catalog").body;
  EXPECT_NE(body.find("DeepSeek-V4-Pro 4B \\u0026 Qwen3.5-2B GGUF."), std::string::npos);  // & escaped
  auto c = SortedJson::parse(body);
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
  TestServer s({.env = {"PATH=" + bin.path(), "TOVEL_HUB_URL=http://127.0.0.1:9/"}});
  std::string engines = s.dataDir() + "/engines";
  auto write = [](const std::string& path, const std::string& content = "x", bool exec = true) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
    if (exec) fs::permissions(path, fs::perms::owner_all);
  };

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
  fs::remove(python);
  EXPECT_FALSE(engine(catalogOf(s), "triposr")["installed"].get<bool>());
  write(engines + "/triposr/venv/bin/python3");
  EXPECT_TRUE(engine(catalogOf(s), "triposr")["installed"].get<bool>());

  // Model files: a .part does not count, a zero-byte file does.
  std::string models = s.dataDir() + "/models/";
  for (const char* f : {"flux1-schnell-q4_0.gguf", "ae.safetensors", "clip_l.safetensors"}) write(models + f, "", false);
  write(models + "t5xxl_fp8_e4m3fn.safetensors.part", "partial", false);
  EXPECT_FALSE(modelInstalled(catalogOf(s), "flux1-schnell-gguf"));
  fs::rename(models + "t5xxl_fp8_e4m3fn.safetensors.part", models + "t5xxl_fp8_e4m3fn.safetensors");
  c = catalogOf(s);
  EXPECT_TRUE(modelInstalled(c, "flux1-schnell-gguf"));
  EXPECT_EQ(c["models"][2]["files"][0]["url"],
            "http://127.0.0.1:9/leejet/FLUX.1-schnell-gguf/resolve/main/flux1-schnell-q4_0.gguf");
}

TEST(Startup, CreatesTheDataFoldersAndStopsOnInterrupt) {
  TestServer s;
  for (const char* dir : {"engines", "models", "outputs/images", "outputs/videos", "outputs/3d", "sessions"})
    EXPECT_TRUE(fs::is_directory(s.dataDir() + "/" + dir)) << dir;
  EXPECT_NE(s.log().find("TOVEL AI LOCAL headless daemon listening at http://127.0.0.1:"), std::string::npos);
  auto start = std::chrono::steady_clock::now();
  auto status = s.interrupt();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Holds loopback ports busy for a test.
struct BusyPorts {
  std::vector<int> fds;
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
  for (int base = 30000 + (::getpid() % 2000) * 10; base < 60000; base += 37) {
    BusyPorts probe;
    bool ok = true;
    for (int p = base; p < base + 21 && ok; ++p) ok = probe.hold(p);
    if (!ok) continue;
    for (int fd : probe.fds) ::close(fd);
    probe.fds.clear();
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
    TestServer s({.args = {"-headless", "-port", std::to_string(base)}});
    EXPECT_EQ(s.port(), base + 1);
  }
  {
    BusyPorts busy;
    int base = freeRange(busy, 20);
    ASSERT_GT(base, 0);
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
  while ((n = ::read(child->stderrFd(), buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(child->wait().code, 2);
  EXPECT_NE(err.find("flag provided but not defined: -bogus"), std::string::npos);
  EXPECT_NE(err.find("-port int"), std::string::npos);
}

}  // namespace
