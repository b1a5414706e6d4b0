// A process's ending in the words POSIX shells use.
#include <cctype>
#include <cstring>

#include "media/generation.h"

std::string exitStatusText(const ExitStatus& status) {
  if (status.exited) return "exit status " + std::to_string(status.code);
  std::string name = ::strsignal(status.signal);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return "signal: " + name;
}
