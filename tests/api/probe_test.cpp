// /api/system/info with stand-ins for nvidia-smi and lspci on the PATH.
#include <gtest/gtest.h>

#include <fstream>

#include "http/json.h"
#include "support/test_server.h"

namespace {

//! A stand-in that checks its arguments, prints `out` and exits with `code`.
std::string tool(const std::string& args, const std::string& out, int code = 0) {
  // Builtins only: the PATH holds nothing but the stand-ins.
  return "#!/bin/sh\n[ \"$*\" = \"" + args + "\" ] || { echo \"bad args: $*\" >&2; exit 9; }\nprintf '%s' '" + out +
         "'\nexit " + std::to_string(code) + "\n";
}

const std::string kSmiArgs = "--query-gpu=name,memory.total --format=csv,noheader,nounits";

// Reads the MemTotal line (in KiB) from /proc/meminfo, turns it into GiB and cuts it to one
// decimal without rounding. For example, 16318464 KiB is 15.5625 GiB, times 10 is 155.625, which
// is cut to 155 and gives 15.5.
double memTotalGiBCut() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  double kib = 0;
  while (in >> key && key != "MemTotal:") in.ignore(1 << 10, '\n');
  in >> kib;
  // The cast truncates toward zero, so a total of 15.59 GiB still yields 15.5.
  return static_cast<int64_t>(kib * 1024 / (1 << 30) * 10) / 10.0;
}

}  // namespace

TEST(SystemInfo, AdapterSourcesAndBackend) {
  TempDir bin;  // the only folder on the server's PATH
  TestServer server({{"PATH=" + bin.path()}});
  struct Case {
    const char* name;
    std::string smi;    // empty: no nvidia-smi
    std::string lspci;  // empty: no lspci
    std::string gpus;   // expected JSON of "gpus"
    std::string backend;
  };
  const std::string intel = "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"UHD Graphics 620\" -r07 \"\" \"\"\n";
  const std::string vmware = "00:0f.0 \"VGA compatible controller\" \"VMware\" \"SVGA II Adapter\" \"\" \"\"\n";
  // nvidia-smi lines are split at the comma, and a memory that is not a number becomes 0. Output
  // without commas, or a non-zero exit, sends the service on to the lspci list. The expected
  // backend is "vulkan" for the NVIDIA and Intel adapters and "cpu" when the only adapter is
  // VMware or there is none.
  const std::vector<Case> cases = {
      {"nvidia-smi lines, one memory not a number", tool(kSmiArgs, "NVIDIA GeForce RTX 3060, 12288\nTesla T4, [N/A]\n"),
       tool("-mm", intel),
       R"([{"name":"NVIDIA GeForce RTX 3060","vram_mb":12288,"vendor":"NVIDIA"},{"name":"Tesla T4","vram_mb":0,"vendor":"NVIDIA"}])",
       "vulkan"},
      {"nvidia-smi without commas falls through to the adapter list", tool(kSmiArgs, "No devices were found\n"),
       tool("-mm", intel), R"([{"name":"UHD Graphics 620","vram_mb":0,"vendor":"Intel Corporation"}])", "vulkan"},
      {"nvidia-smi failing falls through", tool(kSmiArgs, "GPU 0, 1\n", 6), tool("-mm", vmware),
       R"([{"name":"SVGA II Adapter","vram_mb":0,"vendor":"VMware"}])", "cpu"},
      {"a matching adapter after a plain one", "", tool("-mm", vmware + intel),
       R"([{"name":"SVGA II Adapter","vram_mb":0,"vendor":"VMware"},{"name":"UHD Graphics 620","vram_mb":0,"vendor":"Intel Corporation"}])",
       "vulkan"},
      {"no display devices", "", tool("-mm", "00:1f.3 \"Audio device\" \"Intel Corporation\" \"HDA\" \"\" \"\"\n"), "null",
       "cpu"},
      {"no tools at all", "", "", "null", "cpu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((bin.path() + "/nvidia-smi").c_str());
    std::remove((bin.path() + "/lspci").c_str());
    if (!c.smi.empty()) bin.write("nvidia-smi", c.smi, true);
    if (!c.lspci.empty()) bin.write("lspci", c.lspci, true);
    auto resp = server.get("/api/system/info");
    ASSERT_EQ(resp.status, 200);
    Json info = Json::parse(resp.body);
    // The dumped text is compared, so the field order inside each adapter and a literal "null" for
    // an empty list both count.
    EXPECT_EQ(info["gpus"].dump(), c.gpus);
    EXPECT_EQ(info["recommended_backend"], c.backend);
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["arch"], "amd64");
    EXPECT_EQ(info["data_dir"], server.dataDir());
    EXPECT_GE(info["cpu_cores"].get<int>(), 1);
    // An exact equality, so the service's value has to be cut the same way as memTotalGiBCut and
    // not rounded.
    EXPECT_DOUBLE_EQ(info["ram_gb"].get<double>(), memTotalGiBCut());
  }
  // After the loop, the top-level keys must come out in this fixed order.
  auto first = Json::parse(server.get("/api/system/info").body);
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "cpu_cores", "ram_gb", "gpus", "recommended_backend", "data_dir"}));
}
