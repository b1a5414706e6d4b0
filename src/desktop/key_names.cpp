// The key names that hotkeys accept, and their virtual-key codes.
#include <array>
#include <string_view>
#include <utility>

#include "desktop/desktop.h"
#include "platform/text.h"

namespace {
constexpr std::array<std::pair<std::string_view, uint16_t>, 15> kNamedKeys{{
    {"backspace", 8}, {"tab", 9},      {"enter", 13},   {"return", 13}, {"shift", 16},
    {"ctrl", 17},     {"control", 17}, {"alt", 18},     {"esc", 27},    {"escape", 27},
    {"space", 32},    {"delete", 46},  {"win", 91},     {"lwin", 91},   {"super", 91},
}};
}  // namespace

uint16_t vkCodeForName(const std::string& name) {
  std::string key(trimSpace(name));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [n, code] : kNamedKeys)
    if (n == key) return code;
  // Single characters count only as received: " a" is no key.
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<uint16_t>(c);
  }
  return 0;
}
