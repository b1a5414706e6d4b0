// The Windows sources of the probe: PowerShell CIM queries and nvidia-smi.
#include <windows.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>

#include "engines/cim_probe.h"
#include "engines/system_probe.h"

namespace {

std::optional<std::string> powershell(const char* command) {
  return runProbeTool({"powershell", "-NoProfile", "-Command", command});
}

}  // namespace

int probeCPUCores() {
  // The processors this process may run on, which an affinity mask narrows.
  DWORD_PTR mine = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &mine, &system) && mine) return std::popcount(mine);
  return static_cast<int>(std::max<DWORD>(1, ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
}

double probeRAMGB() {
  auto out = powershell("(Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory");
  return out ? parseCimMemory(*out) : 16;
}

std::vector<GPUInfo> probeGPUs() {
  if (auto smi = runProbeTool({"nvidia-smi", "--query-gpu=name,memory.total", "--format=csv,noheader,nounits"})) {
    if (auto gpus = parseNvidiaSmi(*smi); !gpus.empty()) return gpus;
  }
  auto out = powershell(
      "Get-CimInstance Win32_VideoController | Select-Object Name,AdapterCompatibility,AdapterRAM | "
      "ConvertTo-Json -Compress");
  return out ? parseCimVideoControllers(*out) : std::vector<GPUInfo>{};
}
