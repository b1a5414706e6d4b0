// The Linux sources of the probe: the CPU affinity, /proc/meminfo,
// nvidia-smi and lspci (whose text system_probe_text.cpp reads).
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "engines/system_probe.h"
#include "platform/collect_output.h"

namespace {

// A probe tool that hangs (a wedged driver is the classic case for
// nvidia-smi) must not hold the system-info request.
constexpr std::chrono::seconds kProbeTimeLimit{10};

//! Standard output of a program that exited with status 0 in time, else nothing.
std::optional<std::string> runTool(std::vector<std::string> argv) {
  CollectOptions opts;
  opts.argv = std::move(argv);
  opts.mergeStderr = false;
  opts.timeout = kProbeTimeLimit;
  CollectedRun run = runCollectingOutput(opts, nullptr);
  if (!run.succeeded) return std::nullopt;
  return std::move(run.output);
}

}  // namespace

int probeCPUCores() {
  // The cores this process may run on, which a container or taskset narrows.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

double probeRAMGB() {
  std::ifstream in("/proc/meminfo");
  std::stringstream text;
  text << in.rdbuf();
  return parseMemInfo(text.str());
}

std::vector<GPUInfo> probeGPUs() {
  if (auto smi = runTool({"nvidia-smi", "--query-gpu=name,memory.total", "--format=csv,noheader,nounits"})) {
    if (auto gpus = parseNvidiaSmi(*smi); !gpus.empty()) return gpus;
  }
  auto lspci = runTool({"lspci", "-mm"});
  if (!lspci) return {};
  return parseLspci(*lspci, "/sys/bus/pci/devices");
}
