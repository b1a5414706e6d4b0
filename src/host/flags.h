#pragma once
// Command-line flags, parsed by the usual single- or double-dash rules.
#include <string>
#include <variant>
#include <vector>

struct Flags {
  int port = 17777;
  bool headless = false;
};

//! The process should end: print `text` to standard error, exit with `status`.
struct FlagExit {
  int status;
  std::string text;
};

//! Parses the arguments after the program name; parsing stops at the first
//! argument that is not a flag.
std::variant<Flags, FlagExit> parseFlags(const std::string& program, const std::vector<std::string>& args);
