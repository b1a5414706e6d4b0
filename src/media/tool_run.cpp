/*
 * Provides exitStatusText and a form of the tool run that takes argv, folder and progress scale
 * separately, with the same spawn, kill-on-cancel, relay and wait sequence.
 */
#include "media/tool_run.h"

#include <cctype>
#include <cstring>

#include "media/tool_progress.h"

std::string exitStatusText(const ExitStatus& status) {
  if (status.exited) return "exit status " + std::to_string(status.code);
  // strsignal's description has its first letter lowered, so "Killed" becomes "signal: killed".
  std::string name = ::strsignal(status.signal);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return "signal: " + name;
}

ToolRun runToolWithProgress(SSEWriter& events, const std::vector<std::string>& argv, const std::string& dir,
                            const CancelToken& cancel, ProgressScale scale) {
  SpawnOptions opts;
  opts.argv = argv;
  opts.dir = dir;
  opts.out = SpawnOptions::Output::Pipe;
  opts.mergeErrIntoOut = true;
  auto child = ChildProcess::spawn(opts);
  if (!child) return {ToolRun::Outcome::FailedToStart, child.error()};

  // The page going away kills the tool (and anything it started in its
  // process group); the pipe then ends and the relay returns.
  auto state = child->state();
  auto onGone = cancel.onCancel([state] { ChildProcess::killState(*state); });

  // No cancel token is given to the relay here; reading ends when the pipe does.
  relayToolProgress(events, static_cast<int>(child->stdoutPipe().native()), scale.start, scale.ceiling, scale.step);
  child->closeStdout();
  ExitStatus status = child->wait();
  if (status.exited && status.code == 0) return {};
  return {ToolRun::Outcome::Failed, exitStatusText(status)};
}
