#pragma once
// UTF-8 inside the program, UTF-16 at every Windows call: the conversions,
// and the system's text for an error code. Windows files only.
#include <string>
#include <string_view>

//! UTF-16 of UTF-8 text; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
//! UTF-8 of UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

//! The system's message for a Windows error code (GetLastError), without the
//! trailing line break; "error N" when the system has none.
std::string windowsErrorText(unsigned long code);
//! windowsErrorText of the calling thread's last error.
std::string lastErrorText();

//! The environment variable's value (UTF-8), empty when it is not set.
std::string environmentValue(const char* name);
