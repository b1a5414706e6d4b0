/*
 * Turns the argument list into Flags the way Go's flag package does: an argument with one or two
 * leading dashes names a flag, whose value follows '=' or, for -port only, comes in the next
 * argument. Parsing stops at the first non-flag or at "--". Help requests and every error come
 * back as a FlagExit carrying the usage text, with status 0 for help and 2 for errors.
 */
#include "host/flags.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -headless\n"
         "    \tRun without launching desktop WebView window\n"
         "  -port int\n"
         "    \tHTTP listen port (default 17777)\n";
}

// Accepts exactly these twelve spellings; anything else, such as "yes" or "", fails and leaves out
// untouched.
bool parseBool(const std::string& s, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* y : yes)
    if (s == y) return out = true, true;
  for (auto* n : no)
    if (s == n) return out = false, true;
  return false;
}

// Integers as Go reads them: optional sign, base prefixes 0x/0o/0b/0, and
// underscores between digits.
bool parseInt(const std::string& text, int& out, bool& range) {
  std::string s;
  for (char c : text)
    if (c != '_') s += c;
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') neg = s[i++] == '-';
  int base = 10;
  // A lone "0" is too short for a prefix and stays decimal. "017" has no letter after the zero, so
  // it reads as octal 15.
  if (s.size() > i + 1 && s[i] == '0') {
    char p = static_cast<char>(std::tolower(s[i + 1]));
    if (p == 'x') base = 16, i += 2;
    else if (p == 'o') base = 8, i += 2;
    else if (p == 'b') base = 2, i += 2;
    else base = 8, i += 1;
  }
  std::string digits = s.substr(i);
  // strtoll would accept a sign of its own, so a sign after the prefix, as in "0x-5", is refused
  // here.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, base);
  // Trailing junk or a digit outside the base, as in "09", stops end short of the terminator.
  if (*end != '\0') return false;
  if (neg) v = -v;
  // range tells the caller to report "value out of range" rather than a parse error, for example
  // for 3000000000.
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
    range = true;
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

}  // namespace

std::variant<Flags, FlagExit> parseFlags(const std::string& program, const std::vector<std::string>& args) {
  Flags flags;
  auto fail = [&](const std::string& msg) { return FlagExit{2, msg + "\n" + usage(program)}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An argument such as "x", "-" or "" ends flag parsing without error, and the rest is left
    // unread.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "help" || name == "h") return FlagExit{0, usage(program)};
    if (name == "headless") {
      // A bare -headless sets true. A boolean value is taken only from the =value form, never from
      // the next argument.
      if (!hasValue) {
        flags.headless = true;
      } else if (!parseBool(value, flags.headless)) {
        return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      }
    } else if (name == "port") {
      if (!hasValue) {
        // Because the value may be the next argument, "-port 8080" and "-port=8080" give the same
        // result.
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        value = args[++i];
      }
      bool range = false;
      if (!parseInt(value, flags.port, range))
        return fail("invalid value \"" + value + "\" for flag -" + name + (range ? ": value out of range" : ": parse error"));
    } else {
      return fail("flag provided but not defined: -" + name);
    }
  }
  return flags;
}
