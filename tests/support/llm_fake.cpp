/*
 * Sets up and inspects the fake engine's surroundings for tests. A workstation's server gets a
 * PATH with or without the build's fakes folder plus the paths of the fake's log and reply script
 * through its environment, placeholder model files are created from the catalog's file list, and
 * the fake's JSON-lines log and a running process's /proc entries are read back for checks.
 */
#include "support/llm_fake.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engines/catalog.h"

namespace fs = std::filesystem;

namespace {
std::string ourPath() {
  const char* p = std::getenv("PATH");
  // Falls back to a basic PATH when the test process has none.
  return p ? p : "/usr/bin:/bin";
}
}  // namespace

std::string pathWithFakes() { return "PATH=" + std::string(TOVEL_BUILD_DIR) + "/fakes:" + ourPath(); }
std::string pathWithoutFakes() { return "PATH=" + ourPath(); }

std::vector<std::string> installModelFiles(const std::string& dataDir, const std::string& modelID, int count) {
  std::vector<std::string> out;
  auto models = catalogModels();
  const ModelEntry* m = findModel(models, modelID);
  // An unknown model ID creates nothing and yields an empty list.
  if (!m) return out;
  fs::create_directories(dataDir + "/models");
  for (size_t i = 0; i < m->Files.size() && (count < 0 || static_cast<int>(i) < count); ++i) {
    std::string p = dataDir + "/models/" + m->Files[i].filename;
    // Placeholders hold four bytes, not a real model; an existing file of that name is
    // overwritten.
    std::ofstream(p) << "GGUF";
    out.push_back(p);
  }
  return out;
}

std::vector<nlohmann::json> fakeEvents(const std::string& logPath, const std::string& event) {
  std::vector<nlohmann::json> out;
  std::ifstream in(logPath);
  std::string line;
  while (std::getline(in, line)) {
    auto v = nlohmann::json::parse(line, nullptr, false);
    if (v.is_discarded()) continue;  // a line still being written
    // An empty event name keeps every parsed line; otherwise a line without an 'event' key never
    // matches.
    if (event.empty() || v.value("event", "") == event) out.push_back(std::move(v));
  }
  return out;
}

namespace {
std::string readProcFile(int pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

std::string environmentOf(int pid, const std::string& name) {
  std::string all = readProcFile(pid, "environ");
  const std::string prefix = name + "=";
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    // Entries are NUL-separated NAME=value strings; matching with the '=' keeps 'PATH' from
    // matching 'PATHX'.
    if (all.compare(pos, prefix.size(), prefix) == 0) return all.substr(pos + prefix.size(), end - pos - prefix.size());
    pos = end + 1;
  }
  return {};
}

std::string commandLineOf(int pid) { return readProcFile(pid, "cmdline"); }

bool processAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close = text.rfind(')');
  // The state letter follows ') ' after the command name, which may itself hold parentheses, hence
  // the last ')'; 'Z' marks a zombie.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

namespace {
ServerOptions fakeModelOptions(bool withEngine, const std::string& dir) {
  ServerOptions o;
  o.env = {withEngine ? pathWithFakes() : pathWithoutFakes(), "FAKE_LLAMA_LOG=" + dir + "/fake.jsonl",
           "FAKE_LLAMA_SCRIPT=" + dir + "/script.json"};
  return o;
}
}  // namespace

// tmp is declared before server, so the folder already exists when the server's options are built
// from its path.
FakeModelWorkstation::FakeModelWorkstation(bool withEngine) : server(fakeModelOptions(withEngine, tmp.path())) {}

void FakeModelWorkstation::setScript(const nlohmann::ordered_json& replies) const {
  std::ofstream(script, std::ios::binary) << replies.dump();
}
