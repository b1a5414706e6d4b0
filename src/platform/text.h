#pragma once
// Text helpers used across the system: code points of UTF-8 text, white-space
// trimming as the rest of the system does it, and ASCII case-blind compares.
#include <string>
#include <string_view>
#include <vector>

//! The code points of UTF-8 text; every byte that is not part of a valid
//! sequence becomes U+FFFD.
std::vector<char32_t> decodeUTF8(std::string_view text);

//! UTF-8 of one code point.
void appendUTF8(std::string& out, char32_t cp);

//! The text without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

//! The text cut to at most `maxUnits` UTF-16 units, never inside a character,
//! and ending early at a NUL.
std::string cutToUTF16Units(std::string_view text, size_t maxUnits);

//! Whether two texts are equal when ASCII letters are compared without case
//! (header names, schemes, file extensions).
bool iequals(std::string_view a, std::string_view b);

//! Whether `text` starts with `prefix`, ASCII letters compared without case.
bool iequalsPrefix(std::string_view text, std::string_view prefix);
