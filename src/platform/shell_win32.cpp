// Commands typed by the user or asked for by the agent run in PowerShell.
#include "platform/shell.h"

std::vector<std::string> shellArgvIn(const std::string& command, const std::string&) {
  return {"powershell", "-NoProfile", "-Command", command};
}

std::vector<std::string> shellArgv(const std::string& command) { return shellArgvIn(command, {}); }
