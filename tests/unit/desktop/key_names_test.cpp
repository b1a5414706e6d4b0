/*
 * Tests the key-name table used for desktop input, and the UTF-8 helpers that decode text, trim it
 * and cut it by UTF-16 units.
 */
#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "platform/text.h"

TEST(KeyNames, TableLettersDigitsAndNonKeys) {
  // Table names ignore case and surrounding whitespace, single letters and digits map to their
  // uppercase character code only when untrimmed, and anything else, including function keys and
  // arrows, gives 0.
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"backspace", 8}, {"Tab", 9},       {"enter", 13},  {"RETURN", 13}, {"shift", 16}, {"Ctrl", 17},
      {"control", 17},  {" alt\t", 18},   {"Esc", 27},    {"escape", 27}, {"space", 32}, {"delete", 46},
      {"Win", 91},      {"lwin", 91},     {"super", 91},  {"a", 65},      {"A", 65},     {"z", 90},
      {"0", 48},        {"9", 57},        {" a", 0},      {"a ", 0},      {"F5", 0},     {"foo", 0},
      {"", 0},          {"-", 0},         {"é", 0},       {"up", 0},      {"rwin", 0},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(vkCodeForName(name), code) << "'" << name << "'";
}

TEST(TextUnits, DecodeReplacesEachInvalidByte) {
  EXPECT_EQ(decodeUTF8("a\xC3\xA9\xF0\x9F\x98\x80"), (std::vector<char32_t>{'a', 0xE9, 0x1F600}));
  // A stray continuation byte, a cut sequence, an overlong form, a surrogate.
  EXPECT_EQ(decodeUTF8("\x80" "b"), (std::vector<char32_t>{0xFFFD, 'b'}));
  EXPECT_EQ(decodeUTF8("\xE2\x82"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
  EXPECT_EQ(decodeUTF8("\xC0\xAF"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
  // Each byte of an invalid sequence becomes its own U+FFFD, so this three-byte sequence yields
  // three.
  EXPECT_EQ(decodeUTF8("\xED\xA0\x80"), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(TextUnits, TrimAndCut) {
  EXPECT_EQ(trimSpace("  \t x y \n"), "x y");
  EXPECT_EQ(trimSpace("\xC2\xA0" "x" "\xE3\x80\x80"), "x");  // no-break and ideographic spaces
  EXPECT_EQ(trimSpace(" \t "), "");
  // An invalid byte is not taken as space, so it survives at the end.
  EXPECT_EQ(trimSpace("x\x80"), "x\x80");

  EXPECT_EQ(cutToUTF16Units("abcdef", 4), "abcd");
  // A character above U+FFFF takes two units and is never split.
  EXPECT_EQ(cutToUTF16Units("ab\xF0\x9F\x98\x80", 3), "ab");
  EXPECT_EQ(cutToUTF16Units("ab\xF0\x9F\x98\x80", 4), "ab\xF0\x9F\x98\x80");
  // Text after an embedded NUL is dropped even with room to spare.
  EXPECT_EQ(cutToUTF16Units(std::string("ab\0cd", 5), 10), "ab");
}
