// How a finished engine process ended, in the words of its error message.
#include "media/generation.h"

// Windows has no signals: a child ends with an exit status, unless we ended
// it ourselves (a cancelled request), which reads as a kill.
std::string exitStatusText(const ExitStatus& status) {
  if (status.exited) return "exit status " + std::to_string(status.code);
  return "signal: killed";
}
