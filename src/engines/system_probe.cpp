/*
 * Assembles the hardware record served by the system-info handler. probeSystemInfo fills the
 * record from the platform probes for memory and adapters, derives the backend from the adapter
 * names, and reads the core count once at start. The text parsers here turn nvidia-smi output into
 * adapters, and runProbeTool runs each external tool under a time limit, returning its standard
 * output only when the tool succeeds.
 */
#include "engines/system_probe.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>

#include "http/reply.h"
#include "platform/collect_output.h"

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

//! A whole decimal integer with an optional sign, or nothing.
bool parseInt(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) neg = s[0] == '-', s.remove_prefix(1);
  // Digit strings longer than 18 are refused so v * 10 can never overflow int64; a lone sign
  // leaves nothing to parse and fails.
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = neg ? -v : v;
  return true;
}

// The processors this process may run on, counted once at start.
const int kCPUCores = probeCPUCores();

}  // namespace

// Example: 1.5e9 bytes is 1.397 GiB, times 10 is 13.97, truncated to 13, giving 1.3.
double gibCutToTenth(double bytes) { return std::trunc(bytes * std::ldexp(1.0, -30) * 10) / 10; }

std::vector<GPUInfo> parseNvidiaSmi(std::string_view output) {
  std::vector<GPUInfo> out;
  std::string_view rest = trim(output);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may have no newline; the remainder then becomes empty and the loop ends.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    size_t comma = line.find(',');
    // Lines without a comma are skipped rather than producing an unnamed adapter.
    if (comma == std::string_view::npos) continue;
    std::string_view memory = line.substr(comma + 1);
    // Only the text between the first and second comma is the memory, so extra columns are
    // ignored.
    memory = memory.substr(0, memory.find(','));
    GPUInfo g;
    g.Name = std::string(trim(line.substr(0, comma)));
    // Example: "GPU A, 8192" gives Name "GPU A" and VRAMMB 8192; a non-numeric memory field leaves
    // VRAMMB at 0.
    if (int64_t v; parseInt(trim(memory), v)) g.VRAMMB = v;
    g.Vendor = "NVIDIA";
    out.push_back(std::move(g));
  }
  return out;
}

std::string recommendBackend(const std::vector<GPUInfo>& gpus) {
  for (const auto& g : gpus) {
    // Name and vendor are searched together, so a match in either one counts.
    std::string text = g.Name + " " + g.Vendor;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* needle : {"nvidia", "amd", "radeon", "intel", "arc"})
      if (text.find(needle) != std::string::npos) return "vulkan";
  }
  // An empty adapter list, or one with no matching names, gives "cpu".
  return "cpu";
}

SystemInfo probeSystemInfo(const std::string& dataDir) {
  SystemInfo s;
  s.OS = kOSName;
  s.Arch = "amd64";
  s.CPUCores = kCPUCores;
  s.RAMGB = probeRAMGB();
  s.GPUs = probeGPUs();
  s.RecommendedBackend = recommendBackend(s.GPUs);
  s.DataDir = dataDir;
  return s;
}

Json toJson(const SystemInfo& s) {
  Json j;
  j["os"] = s.OS;
  j["arch"] = s.Arch;
  j["cpu_cores"] = s.CPUCores;
  j["ram_gb"] = s.RAMGB;
  if (s.GPUs.empty()) {
    // An empty adapter list is written as null, not as an empty array.
    j["gpus"] = nullptr;
  } else {
    j["gpus"] = Json::array();
    for (const auto& g : s.GPUs) {
      Json gj;
      gj["name"] = g.Name;
      gj["vram_mb"] = g.VRAMMB;
      gj["vendor"] = g.Vendor;
      j["gpus"].push_back(std::move(gj));
    }
  }
  j["recommended_backend"] = s.RecommendedBackend;
  j["data_dir"] = s.DataDir;
  return j;
}

Handler handleSystemInfo(std::string dataDir) {
  // dataDir is moved into the handler, and each request probes the machine afresh before answering
  // 200.
  return [dataDir = std::move(dataDir)](Request&, ResponseWriter& w) { writeJSON(w, 200, toJson(probeSystemInfo(dataDir))); };
}

// A probe tool that hangs (a wedged driver is the classic case for
// nvidia-smi) must not hold the system-info request.
constexpr std::chrono::seconds kProbeTimeLimit{10};

std::optional<std::string> runProbeTool(std::vector<std::string> argv) {
  CollectOptions opts;
  opts.argv = std::move(argv);
  // Standard error is kept apart so that only standard output reaches the parsers.
  opts.mergeStderr = false;
  opts.timeout = kProbeTimeLimit;
  CollectedRun run = runCollectingOutput(opts, nullptr);
  if (!run.succeeded) return std::nullopt;
  return std::move(run.output);
}
