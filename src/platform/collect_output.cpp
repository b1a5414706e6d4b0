/*
 * Starts the program with its output on a pipe and reads that pipe to its end under the deadline
 * and cancellation, keeping at most keepBytes. It then decides how the process ends. On timeout it
 * is terminated with a grace period, and on cancellation it is killed. Otherwise it is waited for
 * within whatever remains of the deadline. The cancellation hook is dropped before the result
 * flags are worked out.
 */
#include "platform/collect_output.h"

#include "platform/pipe.h"

CollectedRun runCollectingOutput(const CollectOptions& opts, const CancelToken* cancel) {
  using Clock = std::chrono::steady_clock;
  CollectedRun run;
  SpawnOptions spawn;
  spawn.argv = opts.argv;
  spawn.dir = opts.dir;
  spawn.out = SpawnOptions::Output::Pipe;
  spawn.mergeErrIntoOut = opts.mergeStderr;
  auto child = ChildProcess::spawn(spawn);
  if (!child) {
    run.startError = child.error();
    return run;
  }
  run.started = true;

  // Held for the whole run, so a program that closed its output but runs on
  // is ended by the same cancellation. The callback may run on another
  // thread: it shares the process state, never this frame.
  CancelToken::Registration killOnCancel;
  if (cancel) killOnCancel = cancel->onCancel([state = child->state()] { ChildProcess::killState(*state); });

  ReadLimits limits;
  limits.cancel = cancel;
  if (opts.timeout.count() > 0) limits.deadline = Clock::now() + opts.timeout;
  ReadOutcome read = readChunks(child->stdoutPipe(), limits, [&](std::string_view chunk) {
    // room is what keepBytes still allows; for example, keepBytes 10 with 8 kept takes 2 bytes of
    // a 5-byte chunk and marks the run truncated.
    size_t room = opts.keepBytes > run.output.size() ? opts.keepBytes - run.output.size() : 0;
    if (chunk.size() > room) run.truncated = true;
    run.output.append(chunk.substr(0, room));
    return true;
  });
  child->closeStdout();

  if (read == ReadOutcome::TimedOut) {
    run.timedOut = true;
    run.status = child->terminate(opts.grace);
  } else if (read == ReadOutcome::Cancelled) {
    child->kill();
    run.status = child->wait();
  } else if (limits.deadline) {
    // The output can end before the program does, so the wait gets only what is left of the
    // deadline, rounded up and never below zero.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - Clock::now());
    if (auto st = child->waitFor(std::max(left, std::chrono::milliseconds(0)))) {
      run.status = *st;
    } else {
      run.timedOut = true;
      run.status = child->terminate(opts.grace);
    }
  } else {
    run.status = child->wait();
  }
  killOnCancel = {};
  // A run that timed out is never also reported as cancelled, even if the token fired afterwards.
  run.cancelled = cancel && cancel->cancelled() && !run.timedOut;
  run.succeeded = !run.timedOut && !run.cancelled && run.status.exited && run.status.code == 0;
  return run;
}

CollectedRun runCollectingOutput(const std::vector<std::string>& argv, const std::string& dir,
                                 const CancelToken* cancel, std::chrono::milliseconds timeout) {
  CollectOptions opts;
  opts.argv = argv;
  opts.dir = dir;
  opts.timeout = timeout;
  return runCollectingOutput(opts, cancel);
}
