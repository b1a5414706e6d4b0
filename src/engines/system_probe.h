#pragma once
// The hardware probe behind /api/system/info and the installer's default
// backend. Stateless: every call asks the machine again (memory, then
// nvidia-smi, then the display-adapter list only when nvidia-smi found none).
// Thread-safe. No failure reaches the caller: fallbacks fill the record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "http/json.h"

struct GPUInfo {
  std::string Name;
  int64_t VRAMMB = 0;  //!< dedicated memory in MiB, 0 when not reported
  std::string Vendor;
};

//! The operating system the program is built for, in the reply's form.
#ifdef _WIN32
inline constexpr const char* kOSName = "windows";
#else
inline constexpr const char* kOSName = "linux";
#endif

struct SystemInfo {
  std::string OS;
  std::string Arch;
  int CPUCores = 0;
  double RAMGB = 16;
  std::vector<GPUInfo> GPUs;  //!< written as null when empty
  std::string RecommendedBackend;
  std::string DataDir;
};

Json toJson(const SystemInfo& s);

SystemInfo probeSystemInfo(const std::string& dataDir);
//! The processors this process may run on (at least 1).
//! Standard output of a probe tool (nvidia-smi, lspci, PowerShell) that
//! exited with status 0 within the probe's time limit, else nothing; for the
//! platform files of the probe.
std::optional<std::string> runProbeTool(std::vector<std::string> argv);

int probeCPUCores();
//! Total memory in GiB cut to one decimal, or 16 when unknown.
double probeRAMGB();
//! Adapters from nvidia-smi, else from the platform's adapter list.
std::vector<GPUInfo> probeGPUs();

//! "vulkan" when any adapter's "name vendor" contains nvidia, amd, radeon,
//! intel or arc (lower case, plain substrings), else "cpu".
std::string recommendBackend(const std::vector<GPUInfo>& gpus);
//! Lines of `nvidia-smi --query-gpu=name,memory.total --format=csv,noheader,nounits`.
std::vector<GPUInfo> parseNvidiaSmi(std::string_view output);
//! Bytes to GiB with one decimal cut off, not rounded.
double gibCutToTenth(double bytes);

// Linux sources.
//! MemTotal of /proc/meminfo in GiB, or 16 when absent or unreadable.
double parseMemInfo(std::string_view meminfo);
//! Display-class devices of `lspci -mm`; VRAM from `<sysfsDevices>/<slot>/mem_info_vram_total`.
std::vector<GPUInfo> parseLspci(std::string_view output, const std::string& sysfsDevices);

//! A handler that runs the probe on each request and answers its record.
Handler handleSystemInfo(std::string dataDir);
