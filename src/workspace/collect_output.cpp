/*
 * Starts a program with standard error merged into its piped standard output, reads that pipe to
 * its end, then waits for the exit status. A cancel hook kills the child in the meantime.
 */
#include "workspace/collect_output.h"

#include <unistd.h>

#include <cerrno>

#include "platform/child_process.h"

CollectedRun runCollectingOutput(const std::vector<std::string>& argv, const std::string& dir,
                                 const CancelToken& cancel) {
  CollectedRun run;
  SpawnOptions opts;
  opts.argv = argv;
  opts.dir = dir;
  opts.out = SpawnOptions::Output::Pipe;
  opts.mergeErrIntoOut = true;
  auto child = ChildProcess::spawn(opts);
  if (!child) return run;
  run.started = true;
  auto state = child->state();
  auto killOnCancel = cancel.onCancel([state] { ChildProcess::killState(*state); });
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(child->stdoutFd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
  }
  ExitStatus status = child->wait();
  // A cancelled run counts as failed even if the program exited with 0.
  run.succeeded = status.exited && status.code == 0 && !cancel.cancelled();
  return run;
}
