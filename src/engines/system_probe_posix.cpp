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
  if (auto smi = runProbeTool({"nvidia-smi", "--query-gpu=name,memory.total", "--format=csv,noheader,nounits"})) {
    if (auto gpus = parseNvidiaSmi(*smi); !gpus.empty()) return gpus;
  }
  auto lspci = runProbeTool({"lspci", "-mm"});
  if (!lspci) return {};
  return parseLspci(*lspci, "/sys/bus/pci/devices");
}
