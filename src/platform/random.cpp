/*
 * Writes osRandomBytes output as lower-case hex, two digits per byte with the high half first, so
 * byte 0xA7 becomes "a7".
 */
#include "platform/random.h"

std::expected<std::string, std::string> secureRandomHex(size_t bytes) {
  auto raw = osRandomBytes(bytes);
  if (!raw) return std::unexpected(raw.error());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : *raw) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}
