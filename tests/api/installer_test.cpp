// Engine installs against a fixture releases API, with real archives, a real
// python3 -m venv and an offline pip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engines/sha256.h"
#include "http/json.h"
#include "support/fixture_archives.h"
#include "support/fixture_server.h"
#include "support/fixture_sse_client.h"
#include "support/test_server.h"

namespace fs = std::filesystem;
using Kind = ArchiveEntry::Kind;

namespace {

// The releases path the installer queries for llama.cpp on the fixture server.
const std::string kReleases = "/repos/ggml-org/llama.cpp/releases";

// A tar.gz holding a working llama-server script and a library with its symlink. It also holds
// three entries that point outside the folder: a "../../" path, a symlink to "../../..", and a
// hardlink to a system file. The version text shows up in the script's output, so the test can
// tell which build ran.
std::string llamaArchive(const std::string& version) {
  return makeArchive(ArchiveFormat::TarGz, {
      {"llama-" + version + "/", "", 0755, Kind::Dir},
      {"llama-" + version + "/llama-server", "#!/bin/sh\necho llama " + version + "\n", 0755},
      {"llama-" + version + "/libllama.so.0.0.1", "lib"},
      {"llama-" + version + "/libllama.so", "", 0777, Kind::Symlink, "libllama.so.0.0.1"},
      {"../../escape.txt", "x"},
      {"llama-" + version + "/out", "", 0777, Kind::Symlink, "../../.."},
      {"llama-" + version + "/hl", "", 0644, Kind::Hardlink, "../../../etc/passwd"},
  });
}

// One release asset: its file name, its bytes, and the digest the listing reports for it.
struct Asset {
  std::string name;
  std::string bytes;
  std::string digest;  // empty: the API gives none
};

//! One release listing served with its assets under /dl/.
std::string releasesJson(FixtureServer& fx, const std::vector<std::vector<Asset>>& releases) {
  Json list = Json::array();
  int n = 0;
  for (const auto& assets : releases) {
    Json rel;
    rel["tag_name"] = "b" + std::to_string(++n);
    rel["assets"] = Json::array();
    for (const auto& a : assets) {
      fx.serve("/dl/" + a.name, FixtureReply{200, a.bytes});
      Json aj;
      aj["name"] = a.name;
      aj["browser_download_url"] = fx.url("/dl/" + a.name);
      if (!a.digest.empty()) aj["digest"] = a.digest;
      rel["assets"].push_back(aj);
    }
    list.push_back(rel);
  }
  return list.dump();
}

// The hash is taken through a temporary file using sha256File and given the listing's "sha256:"
// prefix. The tests strip that prefix with substr(7).
std::string sha256Of(const std::string& bytes) {
  TempDir t;
  return "sha256:" + *sha256File(t.write("f", bytes));
}

struct Installer {
  FixtureServer fx;
  // Declared before server so that the empty folder exists when the server's PATH is set from it.
  TempDir emptyPath;  // no nvidia-smi, lspci or python: the probe says "cpu"
  TestServer server;
  explicit Installer(std::string path = "", std::vector<std::string> env = {})
      : server(options(fx, path.empty() ? emptyPath.path() : path, std::move(env))) {}
  static ServerOptions options(const FixtureServer& fx, const std::string& path, std::vector<std::string> env) {
    // Both the API base and the download base point at the fixture. PATH is replaced outright, and
    // pip is told not to use any index, so it works offline.
    for (std::string e : {"TOVEL_GITHUB_API=" + fx.url(), "TOVEL_GITHUB_URL=" + fx.url(), "PATH=" + path,
                          std::string("PIP_DISABLE_PIP_VERSION_CHECK=1"), std::string("PIP_NO_INDEX=1")})
      env.push_back(e);
    return ServerOptions{env};
  }

  std::vector<SSEEvent> install(const std::string& id, const std::string& backend = "") {
    Json body;
    body["id"] = id;
    if (!backend.empty()) body["backend"] = backend;
    // Read as a stream: creating a Python environment on a busy machine can
    // take longer than a whole-request time limit would allow.
    SSEStream stream(server.url("/api/engines/install"), body.dump());
    return stream.rest();
  }
  std::string engines() const { return server.dataDir() + "/engines"; }
  // An id missing from the catalog gives an empty Json.
  Json engineRow(const std::string& id) const {
    Json catalog = Json::parse(server.get("/api/models/catalog").body);
    for (auto& e : catalog["engines"])
      if (e["id"] == id) return e;
    return {};
  }
};

std::vector<std::pair<double, std::string>> progress(const std::vector<SSEEvent>& events) {
  std::vector<std::pair<double, std::string>> out;
  for (auto& e : events)
    if (e.event == "progress") {
      Json d = Json::parse(e.data);
      out.emplace_back(d["percent"].get<double>(), d["message"].get<std::string>());
    }
  return out;
}

std::pair<double, std::string> step(double percent, std::string message) { return {percent, std::move(message)}; }

// Reads the program's output until end of file and then waits for it to exit. If the spawn fails,
// the error text is returned, so the comparison shows what went wrong.
std::string runProgram(const std::string& path) {
  SpawnOptions o;
  o.argv = {path};
  o.out = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(o);
  if (!child) return child.error();
  std::string out;
  char buf[256];
  for (ssize_t n; (n = child->stdoutPipe().read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  child->wait();
  return out;
}

}  // namespace

TEST(EngineInstall, PicksTheBackendsBuildUnpacksSafelyAndTheProgramRuns) {
  const std::string cpu = "llama-b5000-bin-ubuntu-x64.tar.gz";
  const std::string vulkan = "llama-b5000-bin-ubuntu-vulkan-x64.tar.gz";
  struct Case {
    std::string backend;
    std::string want;
  };
  // No backend and "cpu" both pick the CPU build. "vulkan" picks the Vulkan build, and so does
  // "cuda", since the listing has no Linux CUDA build. The Windows assets are never chosen.
  for (const Case& c : {Case{"", cpu}, Case{"cpu", cpu}, Case{"vulkan", vulkan}, Case{"cuda", vulkan}}) {
    SCOPED_TRACE("backend '" + c.backend + "'");
    Installer in;
    const std::string cpuBytes = llamaArchive("cpu"), vulkanBytes = llamaArchive("vulkan");
    in.fx.serve(kReleases, FixtureReply{200,
                                        releasesJson(in.fx, {{{"cudart-llama-bin-win-cu12.4-x64.zip", "x"},
                                                              {"llama-b5000-bin-win-cpu-x64.zip", "x"},
                                                              {vulkan, vulkanBytes, sha256Of(vulkanBytes)},
                                                              {cpu, cpuBytes, sha256Of(cpuBytes)}}}),
                                        "application/json"});
    auto events = in.install("llama.cpp", c.backend);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().event, "done") << events.back().data;
    EXPECT_EQ(in.fx.count("/dl/" + c.want), 1u);
    // The first request is the listing, asking for five releases.
    EXPECT_EQ(in.fx.requests()[0].target, kReleases + "?per_page=5");

    auto p = progress(events);
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front(), step(5.0, "querying GitHub release for ggml-org/llama.cpp"));
    // The last two steps are fixed: 80 when the archive is verified, 85 when extraction starts.
    EXPECT_EQ(p[p.size() - 2], step(80.0, c.want + " · verified"));
    EXPECT_EQ(p.back(), step(85.0, "extracting " + c.want));

    const std::string dir = in.engines() + "/llama";
    std::string program = dir + "/llama-" + std::string(c.want == cpu ? "cpu" : "vulkan") + "/llama-server";
    Json row = in.engineRow("llama.cpp");
    EXPECT_EQ(row["installed"], true);
    EXPECT_EQ(row["exe_path"], program);
    EXPECT_EQ(runProgram(program), std::string("llama ") + (c.want == cpu ? "cpu" : "vulkan") + "\n");
    EXPECT_FALSE(fs::exists(dir + "/" + c.want)) << "the archive is removed after unpacking";
    // The entries that pointed outside the folder were not written.
    EXPECT_FALSE(fs::exists(in.server.dataDir() + "/escape.txt"));
    EXPECT_FALSE(fs::exists(fs::path(program).parent_path() / "out"));
    EXPECT_FALSE(fs::exists(fs::path(program).parent_path() / "hl"));
    // The symlink that stays inside the build's folder is kept as a symlink.
    EXPECT_TRUE(fs::is_symlink(fs::path(program).parent_path() / "libllama.so"));
  }
}

TEST(EngineInstall, CudaBuildBringsItsRuntimeIntoTheSameFolder) {
  Installer in;
  const std::string main = "sd-master-1-bin-Linux-Ubuntu-24.04-x86_64-vulkan-cuda12.zip";
  const std::string runtime = "cudart-sd-bin-Linux-cu12.4-x86_64.zip";
  in.fx.serve("/repos/leejet/stable-diffusion.cpp/releases",
              FixtureReply{200,
                           releasesJson(in.fx, {{{runtime, makeArchive(ArchiveFormat::Zip, {{"libcudart.so.12", "rt"}})},
                                                 {main, makeArchive(ArchiveFormat::Zip, {{"sd-cli", "#!/bin/sh\n", 0755}})}}}),
                           "application/json"});
  auto events = in.install("stable-diffusion.cpp", "cuda");
  ASSERT_EQ(events.back().event, "done") << events.back().data;
  auto p = progress(events);
  ASSERT_GE(p.size(), 4u);
  // Once the main build is unpacked, the CUDA runtime is fetched and verified at 97. It is
  // unpacked into the same sd folder, and its zip is removed.
  EXPECT_EQ(p[p.size() - 3], step(80.0, main + " · verified"));
  EXPECT_EQ(p[p.size() - 2], step(85.0, "extracting " + main));
  EXPECT_EQ(p.back(), step(97.0, runtime + " · verified"));
  EXPECT_TRUE(fs::exists(in.engines() + "/sd/sd-cli"));
  EXPECT_TRUE(fs::exists(in.engines() + "/sd/libcudart.so.12"));
  EXPECT_FALSE(fs::exists(in.engines() + "/sd/" + runtime));
  EXPECT_EQ(in.engineRow("stable-diffusion.cpp")["installed"], true);
}

TEST(EngineInstall, FailuresEndTheStreamWithTheirText) {
  Installer in;
  const std::string asset = "llama-b1-bin-ubuntu-x64.tar.gz";
  struct Case {
    const char* name;
    std::string releases;  // body of the releases API
    std::string id;
    std::string error;
  };
  const std::string goodBytes = llamaArchive("b1");
  // The no-Linux-build case lists a release with only a Windows asset and one with no assets at
  // all; neither matches. Engine ids are matched exactly, so a different case is unknown.
  const std::vector<Case> cases = {
      {"API error object", R"({"message":"API rate limit exceeded for 127.0.0.1."})", "llama.cpp",
       "json: cannot unmarshal object into Go value of type []main.githubRelease"},
      {"no Linux build", releasesJson(in.fx, {{{"llama-b1-bin-win-cpu-x64.zip", "x"}}, {}}), "llama.cpp",
       "no matching Linux x64 asset found in recent releases of ggml-org/llama.cpp"},
      {"digest mismatch", releasesJson(in.fx, {{{asset, goodBytes, sha256Of("something else")}}}), "llama.cpp",
       "checksum mismatch for " + asset + ": expected sha256 " + sha256Of("something else").substr(7) +
           " but the download has " + sha256Of(goodBytes).substr(7) +
           ". The damaged file was removed; download it again."},
      {"missing asset", releasesJson(in.fx, {{{asset, goodBytes}}}), "llama.cpp", ""},
      {"id in another case", "[]", "LLaMA.cpp", "unknown engine: LLaMA.cpp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One installer serves every case, and each case replaces the releases listing.
    in.fx.serve(kReleases, FixtureReply{200, c.releases, "application/json"});
    std::string want = c.error;
    // An empty error text marks the case where the listing names the asset but the download host
    // answers 404.
    if (want.empty()) {  // the asset vanished from the download host
      in.fx.serve("/dl/" + asset, FixtureReply{404, "gone"});
      want = "HTTP 404 downloading " + in.fx.url("/dl/" + asset);
    }
    auto events = in.install(c.id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "error");
    EXPECT_EQ(Json::parse(events.back().data)["error"], want);
  }
  // Checked after all cases: no archive, partial file or unpacked folder is left behind.
  EXPECT_FALSE(fs::exists(in.engines() + "/llama/" + asset)) << "a refused archive is removed";
  EXPECT_FALSE(fs::exists(in.engines() + "/llama/" + asset + ".part"));
  EXPECT_FALSE(fs::exists(in.engines() + "/llama/llama-b1")) << "nothing unverified is unpacked";
  EXPECT_EQ(in.server.post("/api/engines/install", R"({"id":1})").status, 400);
}

TEST(EngineInstall, RefusesAnArchiveThatDoesNotFitOnTheDisk) {
  // The downloader answers this figure instead of the disk's free space.
  Installer in("", {"TOVEL_TEST_FREE_BYTES=1073741824"});
  const std::string asset = "llama-b1-bin-ubuntu-x64.tar.gz";
  in.fx.serve(kReleases, FixtureReply{200, releasesJson(in.fx, {{{asset, ""}}}), "application/json"});
  // The body is one byte, but an explicit Content-Length of 3 GiB is sent in place of the real
  // one. The size check acts on that header before reading the body.
  FixtureReply huge{200, "x"};  // announces 3 GiB; the refusal comes before the rest
  huge.declareLength = false;
  huge.headers = {{"Content-Length", "3221225472"}};
  // This replaces the empty body that releasesJson served at the same path.
  in.fx.serve("/dl/" + asset, huge);
  auto events = in.install("llama.cpp");
  ASSERT_FALSE(events.empty());
  // Sizes are divided by 1073741824: 3221225472 shows as 3.0 and the free 1073741824 as 1.0.
  EXPECT_EQ(Json::parse(events.back().data)["error"], "not enough disk space: need 3.0 GB, 1.0 GB free");
  EXPECT_EQ(in.fx.count("/dl/" + asset), 1u);
  EXPECT_FALSE(fs::exists(in.engines() + "/llama/" + asset + ".part"));
}

TEST(EngineInstall, TripoSRSourceAndPrivateEnvironment) {
  // The real PATH is used, so python3 can be found to create the environment.
  Installer in(std::getenv("PATH"));
  in.fx.serve("/VAST-AI-Research/TripoSR/archive/refs/heads/main.zip",
              FixtureReply{200, makeArchive(ArchiveFormat::Zip, {{"TripoSR-main/", "", 0755, Kind::Dir},
                                                                 {"TripoSR-main/run.py", "print('tripo')\n"},
                                                                 {"TripoSR-main/requirements.txt", ""}})});
  auto events = in.install("triposr");
  ASSERT_EQ(events.back().event, "done") << events.back().data;
  auto p = progress(events);
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p.front(), step(10.0, "downloading VAST-AI-Research/TripoSR"));
  EXPECT_NEAR(p[p.size() - 3].first, 40.0, 1e-9);  // 10 + 100 × 0.3, as floating point has it
  EXPECT_EQ(p[p.size() - 3].second, "TripoSR zip · verified");
  EXPECT_EQ(p[p.size() - 2], step(50.0, "creating Python venv for TripoSR"));
  EXPECT_EQ(p.back(), step(75.0, "installing PyTorch & TripoSR dependencies (may take a few minutes)"));
  const std::string dir = in.engines() + "/triposr";
  EXPECT_TRUE(fs::exists(dir + "/venv/bin/pip"));
  EXPECT_FALSE(fs::exists(in.engines() + "/TripoSR-main.zip"));
  EXPECT_FALSE(fs::exists(in.engines() + "/TripoSR-main"));
  Json row = in.engineRow("triposr");
  EXPECT_EQ(row["installed"], true);
  EXPECT_EQ(row["exe_path"], dir + "/run.py");

  // With run.py on disk the source is not fetched again; a failing pip
  // reports its own output and exit status.
  std::ofstream(dir + "/requirements.txt") << "--definitely-not-an-option\n";
  auto again = in.install("triposr");
  auto steps = progress(again);
  // The steps are 10, 50 and 75; the source download and its "verified" step are skipped because
  // run.py already exists.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].first, 10);
  EXPECT_EQ(steps[1].first, 50);
  EXPECT_EQ(in.fx.count("/VAST-AI-Research/TripoSR/archive/refs/heads/main.zip"), 1u);
  ASSERT_EQ(again.back().event, "error");
  std::string error = Json::parse(again.back().data)["error"];
  EXPECT_EQ(error.rfind("pip install failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("no such option"), std::string::npos) << error;
  EXPECT_NE(error.find(" (exit status 1)"), std::string::npos) << error;
}

TEST(EngineInstall, TripoSRNeedsPython) {
  // run.py is placed first, so the download is skipped and the run reaches the Python check on an
  // empty PATH.
  Installer in;  // PATH without python
  fs::create_directories(in.engines() + "/triposr");
  std::ofstream(in.engines() + "/triposr/run.py") << "";
  auto events = in.install("triposr");
  EXPECT_EQ(Json::parse(events.back().data)["error"], "Python 3.10+ not found on PATH. Install Python to run TripoSR locally");
}
