/*
 * Turns the text output of two PowerShell CIM queries into a memory size and GPU records, without
 * running anything itself.
 */
#include "engines/cim_probe.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/text.h"

double parseCimMemory(std::string_view output) {
  std::string_view text = trimSpace(output);
  double bytes = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  // Falls back to 16 for empty text, a parse failure, trailing characters or an infinite or NaN
  // value. For example, "17179869184\r\n" trims to a number that gibCutToTenth turns into 16.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(bytes)) return 16;
  return gibCutToTenth(bytes);
}

std::vector<GPUInfo> parseCimVideoControllers(std::string_view output) {
  std::string text(trimSpace(output));
  // PowerShell prints a lone object for one adapter, so it is wrapped into a one-element array.
  if (!text.empty() && text.front() == '{') text = "[" + text + "]";
  // Parses without throwing; invalid JSON comes back as a discarded value.
  Json list = Json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return {};
  // One value of the wrong type spoils the whole list, as a typed decode would.
  auto text_of = [](const Json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    // A missing or null field leaves the default empty string.
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::vector<GPUInfo> gpus;
  for (const Json& obj : list) {
    if (!obj.is_object()) return {};
    GPUInfo g;
    if (!text_of(obj, "Name", g.Name) || !text_of(obj, "AdapterCompatibility", g.Vendor)) return {};
    if (auto ram = obj.find("AdapterRAM"); ram != obj.end() && !ram->is_null()) {
      if (ram->is_number_unsigned() || ram->is_number_integer()) {
        // Bytes to MiB by integer division: 4293918720 gives 4095.
        g.VRAMMB = ram->get<int64_t>() / 1048576;
      } else if (ram->is_number_float() && std::trunc(ram->get<double>()) == ram->get<double>()) {
        g.VRAMMB = static_cast<int64_t>(ram->get<double>() / 1048576);
      } else {
        return {};
      }
    }
    // Unnamed adapters are still checked for type errors before being dropped.
    if (!g.Name.empty()) gpus.push_back(std::move(g));
  }
  return gpus;
}
