/*
 * Turns a child's exit status into one shell-style code.
 */
#include "platform/shell.h"

uint32_t shellExitCode(const ExitStatus& status) {
  if (status.exited) return static_cast<uint32_t>(status.code);
  // Signal 9 gives 137.
  return 128u + static_cast<uint32_t>(status.signal);
}
