// Reading what the Linux sources print: /proc/meminfo and `lspci -mm` with
// the sysfs memory sizes. Plain text work, built everywhere so its tests run
// on every platform.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "engines/system_probe.h"

namespace {

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

//! The quoted fields of one `lspci -mm` line; the unquoted slot comes first.
std::vector<std::string> lspciFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string field;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') field += line[i++];
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ') field += line[i++];
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace

double parseMemInfo(std::string_view meminfo) {
  size_t at = meminfo.find("MemTotal:");
  if (at == std::string_view::npos) return 16;
  std::istringstream line(std::string(meminfo.substr(at + 9, meminfo.find('\n', at) - at - 9)));
  double kib = 0;
  std::string unit;
  if (!(line >> kib) || kib <= 0) return 16;
  line >> unit;
  if (unit != "kB" && !unit.empty()) return 16;
  return gibCutToTenth(kib * 1024);
}

std::vector<GPUInfo> parseLspci(std::string_view output, const std::string& sysfsDevices) {
  std::vector<GPUInfo> out;
  std::istringstream lines{std::string(output)};
  for (std::string line; std::getline(lines, line);) {
    auto f = lspciFields(line);
    // slot, class, vendor, device, then optional revision and subsystem fields
    if (f.size() < 4) continue;
    const std::string& cls = f[1];
    bool display = cls.find("VGA") != std::string::npos || cls.find("3D controller") != std::string::npos ||
                   cls.find("Display controller") != std::string::npos;
    if (!display || f[3].empty()) continue;
    GPUInfo g;
    g.Name = f[3];
    g.Vendor = f[2];
    std::string slot = std::count(f[0].begin(), f[0].end(), ':') >= 2 ? f[0] : "0000:" + f[0];
    std::string vram = readSmallFile(sysfsDevices + "/" + slot + "/mem_info_vram_total");
    if (!vram.empty()) {
      char* end = nullptr;
      long long bytes = std::strtoll(vram.c_str(), &end, 10);
      if (end != vram.c_str() && bytes > 0) g.VRAMMB = bytes / 1048576;
    }
    out.push_back(std::move(g));
  }
  return out;
}

