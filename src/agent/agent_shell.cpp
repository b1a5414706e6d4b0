#include "agent/agent_shell.h"

#include "platform/collect_output.h"
#include "platform/shell.h"

ShellResult runAgentShellCommand(const std::string& dir, const std::string& command, size_t keepBytes,
                                 const CancelToken* cancel) {
  CollectOptions opts;
  opts.argv = shellArgv(command);
  opts.dir = dir;
  opts.keepBytes = keepBytes;
  // No time limit: a command ends by itself or with the run's client.
  CollectedRun run = runCollectingOutput(opts, cancel);
  ShellResult result;
  if (!run.started) {
    result.exitCode = 1;
    return result;
  }
  result.output = std::move(run.output);
  result.truncated = run.truncated;
  // Unlike the terminal, the agent reports a command ended by a signal as -1:
  // there is no exit status to show the model.
  result.exitCode = run.status.exitCode();
  return result;
}
