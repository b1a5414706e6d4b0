#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<int8_t, 256> makeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = makeTable();

std::unexpected<std::string> illegalAt(size_t pos) {
  return std::unexpected("illegal base64 data at input byte " + std::to_string(pos));
}

}  // namespace

std::expected<std::string, std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;       // sextets collected in the current quantum
  int padding = 0;    // "=" seen in the current quantum
  size_t quantumStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (have == 0 && padding == 0) quantumStart = i;
    if (c == '=') {
      // Padding may only end a quantum of two or three sextets.
      if (have < 2) return illegalAt(i);
      ++padding;
      if (have + padding > 4) return illegalAt(i);
      if (have + padding == 4) {
        // Nothing but line breaks may follow the padding.
        for (size_t j = i + 1; j < text.size(); ++j)
          if (text[j] != '\r' && text[j] != '\n') return illegalAt(j);
        if (have == 2) out.push_back(static_cast<char>(acc >> 4));
        else out.append({static_cast<char>(acc >> 10), static_cast<char>((acc >> 2) & 0xFF)});
        return out;
      }
      continue;
    }
    if (padding > 0) return illegalAt(i);
    int8_t v = kTable[c];
    if (v < 0) return illegalAt(i);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      have = 0;
    }
  }
  // A quantum left open (unpadded tail, or padding cut short) is an error at
  // its start, as with any decoder that insists on padding.
  if (have != 0 || padding != 0) return illegalAt(padding > 0 ? text.size() : quantumStart);
  return out;
}
