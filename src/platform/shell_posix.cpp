/*
 * Uses bash when lookPathIn finds it on the given PATH value, otherwise sh. The whole command line
 * is passed as the single -c argument.
 */
#include <cstdlib>

#include "platform/look_path.h"
#include "platform/shell.h"

std::vector<std::string> shellArgvIn(const std::string& command, const std::string& pathValue) {
  const char* shell = lookPathIn("bash", pathValue).empty() ? "sh" : "bash";
  return {shell, "-c", command};
}

std::vector<std::string> shellArgv(const std::string& command) {
  const char* path = std::getenv("PATH");
  return shellArgvIn(command, path ? path : "");
}
