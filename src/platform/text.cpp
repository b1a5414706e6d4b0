/*
 * Decodes UTF-8 one code point at a time with nextCodePoint, which decodeUTF8, trimSpace and
 * cutToUTF16Units all share, so each of them treats a bad byte the same way, as one U+FFFD.
 * appendUTF8 goes the other way, and the last helpers compare ASCII letters without case.
 */
#include "platform/text.h"

namespace {
// The Unicode White_Space set: the ASCII controls and space, NEL, no-break space, the ogham mark,
// U+2000 to U+200A, the line and paragraph separators, narrow no-break space, medium mathematical
// space and ideographic space.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// One code point from the front of `s`, with its length; invalid input gives
// U+FFFD for one byte.
std::pair<char32_t, size_t> nextCodePoint(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 can only start overlong two-byte forms, and leads above F4 go past U+10FFFF, so both
  // fall to U+FFFD. Example: E2 82 AC gives 2, then (2<<6)|2 = 130, then (130<<6)|44 = 0x20AC.
  if (c0 >= 0xC2 && c0 <= 0xDF) len = 2, cp = c0 & 0x1F, min = 0x80;
  else if (c0 >= 0xE0 && c0 <= 0xEF) len = 3, cp = c0 & 0x0F, min = 0x800;
  else if (c0 >= 0xF0 && c0 <= 0xF4) len = 4, cp = c0 & 0x07, min = 0x10000;
  else return {0xFFFD, 1};
  // A sequence cut off at the end yields U+FFFD for its lead byte alone; the bytes after it are
  // read again on their own.
  if (s.size() < len) return {0xFFFD, 1};
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 gives 0, below 0x800), values past U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}
}  // namespace

std::vector<char32_t> decodeUTF8(std::string_view text) {
  std::vector<char32_t> out;
  // One byte yields at most one code point, so this reserve is never outgrown.
  out.reserve(text.size());
  while (!text.empty()) {
    auto [cp, len] = nextCodePoint(text);
    out.push_back(cp);
    text.remove_prefix(len);
  }
  return out;
}

// Expects a valid code point and encodes the value without checking it.
void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The result is a view into the input, with no copy.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    auto [cp, len] = nextCodePoint(text);
    if (!isSpace(cp)) break;
    text.remove_prefix(len);
  }
  // Walk back to the start of the last character before testing it.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [cp, len] = nextCodePoint(text.substr(start));
    // When the decoded length falls short of the end, the last bytes are stray, and trimming stops
    // there.
    if (start + len != text.size()) {  // an invalid tail byte stands alone
      break;
    }
    if (!isSpace(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string cutToUTF16Units(std::string_view text, size_t maxUnits) {
  std::string out;
  size_t units = 0;
  while (!text.empty()) {
    auto [cp, len] = nextCodePoint(text);
    if (cp == 0) break;
    // Code points above U+FFFF take a surrogate pair. With maxUnits 3, "ab" followed by an emoji
    // stops at "ab", because 2 + 2 > 3.
    size_t need = cp > 0xFFFF ? 2 : 1;
    if (units + need > maxUnits) break;
    units += need;
    // Valid sequences are kept byte for byte; the JSON writer repairs the rest.
    out.append(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

namespace {
// Only A to Z change, so bytes from 0x80 up must match exactly.
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  return true;
}

bool iequalsPrefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}
