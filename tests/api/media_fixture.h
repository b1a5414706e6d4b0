#pragma once
// A workstation with the generation stand-ins installed: sd-cli under
// engines/sd/, TripoSR's run.py under engines/triposr/ with the system Python
// as its interpreter. The stand-ins record their command lines into files of a
// scratch folder, and temporary files go to a private folder so a test can
// see that none is left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/json.h"
#include "support/test_server.h"

namespace media_test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

struct Event {
  std::string name;
  SortedJson data;
};

inline std::vector<Event> eventsOf(const HttpResponse& r) {
  std::vector<Event> out;
  for (const auto& e : parseSSE(r.body)) out.push_back({e.event, SortedJson::parse(e.data)});
  return out;
}

class MediaServer {
 public:
  //! `path`: the server's PATH (empty keeps ours).
  explicit MediaServer(const std::string& path = "") : m_server(options(path)) {}

  TestServer& server() { return m_server; }
  std::string data(const std::string& rel) const { return m_server.dataDir() + "/" + rel; }
  std::string tmpDir() const { return m_scratch.path() + "/tmp"; }

  void installSDCLI() {
    std::filesystem::create_directories(data("engines/sd/build/bin"));
    std::filesystem::create_symlink(TOVEL_BUILD_DIR "/fakes/sd-cli", data("engines/sd/build/bin/sd-cli"));
  }
  void installTripoSR() {
    std::filesystem::create_directories(data("engines/triposr/venv/bin"));
    std::filesystem::copy_file(TOVEL_SOURCE_DIR "/tests/fakes/triposr_run.py", data("engines/triposr/run.py"));
    std::filesystem::create_symlink("/usr/bin/python3", data("engines/triposr/venv/bin/python3"));
  }
  void tripoControl(const std::string& json) const { std::ofstream(data("engines/triposr/fake_control.json")) << json; }
  void addModels(std::initializer_list<const char*> files) const {
    for (const char* f : files) std::ofstream(data(std::string("models/") + f)) << "weights";
  }

  //! Arguments of the last sd-cli / run.py run (empty when none ran).
  std::vector<std::string> sdArgs() const { return recorded(m_scratch.path() + "/sd-args"); }
  std::vector<std::string> tripoArgs() const { return recorded(m_scratch.path() + "/tripo-args"); }
  void forgetRuns() const {
    std::filesystem::remove(m_scratch.path() + "/sd-args");
    std::filesystem::remove(m_scratch.path() + "/tripo-args");
  }

  std::vector<Event> post(const std::string& route, const std::string& body) {
    auto r = m_server.post(route, body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
    return eventsOf(r);
  }

 private:
  ServerOptions options(const std::string& path) {
    std::filesystem::create_directories(tmpDir());
    ServerOptions o;
    o.env = {"FAKE_SD_RECORD=" + m_scratch.path() + "/sd-args", "FAKE_TRIPOSR_RECORD=" + m_scratch.path() + "/tripo-args",
             "TMPDIR=" + tmpDir()};
    if (!path.empty()) o.env.push_back("PATH=" + path);
    return o;
  }
  static std::vector<std::string> recorded(const std::string& file) {
    std::vector<std::string> out;
    std::string all = readFile(file);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\0', pos);
      if (end == std::string::npos) end = all.size();
      out.push_back(all.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }

  TempDir m_scratch;  // declared first: the server's options point into it
  TestServer m_server;
};

//! A small valid PNG (1×1) as a data URL.
inline const std::string kPNGDataURL =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

}  // namespace media_test
