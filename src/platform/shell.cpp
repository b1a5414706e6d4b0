#include "platform/shell.h"

#include <cstdlib>

#include "platform/look_path.h"

std::vector<std::string> shellArgvIn(const std::string& command, const std::string& pathValue) {
  const char* shell = lookPathIn("bash", pathValue).empty() ? "sh" : "bash";
  return {shell, "-c", command};
}

std::vector<std::string> shellArgv(const std::string& command) {
  const char* path = std::getenv("PATH");
  return shellArgvIn(command, path ? path : "");
}

uint32_t shellExitCode(const ExitStatus& status) {
  if (status.exited) return static_cast<uint32_t>(status.code);
  return 128u + static_cast<uint32_t>(status.signal);
}
