// Timed waits, graceful termination and the bounded output run, against a
// real bash. Time limits here are generous upper bounds, never measurements.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "platform/collect_output.h"
#include "platform/pipe.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs script under bash -c; pipeOut gives stdout a pipe, otherwise the SpawnOptions default
// output applies.
ChildProcess start(const std::string& script, bool pipeOut = false) {
  SpawnOptions opts;
  opts.argv = {"bash", "-c", script};
  if (pipeOut) opts.out = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(opts);
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

// Blocks until the script has printed its first line (its traps are set).
void awaitReady(ChildProcess& child) {
  // Reads one byte at a time so nothing past the first newline is consumed; end of file or a read
  // error also ends the loop.
  char c = 0;
  while (c != '\n' && child.stdoutPipe().read(&c, 1) == 1) {
  }
}

TEST(ChildProcessWait, WaitForReturnsNothingWhileRunningThenTheStatus) {
  ChildProcess child = start("sleep 30");
  // waitFor yields an empty optional when the time runs out before the child ends.
  EXPECT_FALSE(child.waitFor(50ms));
  EXPECT_TRUE(child.running());
  child.kill();
  auto st = child.waitFor(30s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, 9);

  ChildProcess quick = start("exit 5");
  auto done = quick.waitFor(30s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exitCode(), 5);
  EXPECT_EQ(quick.wait().exitCode(), 5);  // the status stays with the object
}

TEST(ChildProcessWait, ConcurrentWaitersAllSeeTheSameEnd) {
  ChildProcess child = start("sleep 0.2; exit 4");
  std::optional<ExitStatus> timed;
  // One thread waits with a timeout and this one without, on the same object, and both must get
  // exit code 4.
  std::thread other([&] { timed = child.waitFor(30s); });
  ExitStatus blocking = child.wait();
  other.join();
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->exitCode(), 4);
  EXPECT_EQ(blocking.exitCode(), 4);
}

TEST(ChildProcessWait, TerminateHonoursATrapWithinTheGrace) {
  // The trap runs when `wait` is interrupted; the group's sleep ends on TERM too.
  ChildProcess child = start("trap 'exit 7' TERM; echo ready; sleep 30 & wait", true);
  awaitReady(child);
  // terminate sends TERM, waits up to the grace for the trap's exit 7 and returns that status; a
  // fallback kill would show as exited false instead.
  ExitStatus st = child.terminate(30s);
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 7);
}

TEST(ChildProcessWait, TerminateKillsAChildThatIgnoresTerm) {
  ChildProcess child = start("trap '' TERM; echo ready; sleep 30 & wait", true);
  awaitReady(child);
  auto before = Clock::now();
  // TERM is ignored, so terminate falls back to SIGKILL once the 200 ms grace has passed.
  ExitStatus st = child.terminate(200ms);
  EXPECT_FALSE(st.exited);
  EXPECT_EQ(st.signal, 9);
  EXPECT_GE(Clock::now() - before, 200ms);  // the grace was given first
  EXPECT_FALSE(child.running());
  // Terminating what has ended reports the same end again.
  EXPECT_EQ(child.terminate(1s).signal, 9);
}

TEST(ReadChunks, EndsAtEndOfFileCancellationOrDeadline) {
  ChildProcess child = start("printf 'one\\ntwo\\n'", true);
  std::string got;
  // Default limits set no deadline or token, so only end of file stops this read; returning true
  // from the callback keeps it reading.
  ReadOutcome end = readChunks(child.stdoutPipe(), {}, [&](std::string_view c) {
    got += c;
    return true;
  });
  EXPECT_EQ(end, ReadOutcome::EndOfFile);
  EXPECT_EQ(got, "one\ntwo\n");

  // A background job holding the pipe cannot hold the reader.
  ChildProcess holder = start("echo ready; sleep 30 & wait", true);
  CancelToken cancel;
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  ReadLimits byToken;
  byToken.cancel = &cancel;
  got.clear();
  // The background sleep keeps the write end open, so end of file never comes and only the token
  // firing after 100 ms ends this read.
  end = readChunks(holder.stdoutPipe(), byToken, [&](std::string_view c) {
    got += c;
    return true;
  });
  later.join();
  EXPECT_EQ(end, ReadOutcome::Cancelled);
  EXPECT_EQ(got, "ready\n");

  ReadLimits byClock;
  byClock.deadline = Clock::now() + 100ms;
  // The holder is still running and silent, so the deadline 100 ms ahead is what ends the read.
  EXPECT_EQ(readChunks(holder.stdoutPipe(), byClock, [](std::string_view) { return true; }), ReadOutcome::TimedOut);

  ReadLimits fired;
  fired.cancel = &cancel;  // already fired: returns at once
  EXPECT_EQ(readChunks(holder.stdoutPipe(), fired, [](std::string_view) { return true; }), ReadOutcome::Cancelled);
}

TEST(CollectOutput, CollectsMergedOutputAndTheExitCode) {
  // This overload takes argv, working folder, token and timeout and merges stderr into the output,
  // so "err" follows the folder name.
  CollectedRun ok = runCollectingOutput({"bash", "-c", "pwd; echo err >&2"}, "/tmp", nullptr, 30s);
  EXPECT_TRUE(ok.succeeded);
  EXPECT_EQ(ok.output, "/tmp\nerr\n");

  CollectOptions opts;
  opts.argv = {"bash", "-c", "echo out; echo err >&2; exit 3"};
  opts.mergeStderr = false;
  // With stderr kept apart only "out\n" is collected, and keepBytes cuts it to two bytes, which
  // sets truncated.
  opts.keepBytes = 2;
  CollectedRun failed = runCollectingOutput(opts, nullptr);
  EXPECT_FALSE(failed.succeeded);
  EXPECT_EQ(failed.status.exitCode(), 3);
  EXPECT_EQ(failed.output, "ou");
  EXPECT_TRUE(failed.truncated);

  // A start failure leaves started false and puts the spawn error text into startError rather than
  // a status.
  CollectedRun missing = runCollectingOutput({"no-such-program-here"}, "", nullptr, 30s);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.succeeded);
  EXPECT_NE(missing.startError.find("executable file not found"), std::string::npos);
}

TEST(CollectOutput, TheDeadlineEndsARunThatHangs) {
  // Once while it still prints, once after it has closed its output.
  for (const char* script : {"echo started; sleep 30", "exec >&- 2>&-; sleep 30"}) {
    CollectOptions opts;
    opts.argv = {"bash", "-c", script};
    // The timeout ends the run with TERM first and allows 5 s of grace; the second script has
    // already closed its output, so end of output cannot be what ends that run.
    opts.timeout = 300ms;
    opts.grace = 5s;
    auto before = Clock::now();
    CollectedRun run = runCollectingOutput(opts, nullptr);
    EXPECT_LT(Clock::now() - before, 20s) << script;
    EXPECT_TRUE(run.timedOut) << script;
    EXPECT_FALSE(run.succeeded) << script;
    EXPECT_EQ(run.status.signal, 15) << script;  // sleep's shell took the TERM
  }
  // Output printed before the deadline is kept in the result.
  CollectedRun kept = runCollectingOutput({"bash", "-c", "echo started; sleep 30"}, "", nullptr, 300ms);
  EXPECT_EQ(kept.output, "started\n");
}

TEST(CollectOutput, CancellationEndsTheRunAndKeepsTheOutputSoFar) {
  CancelToken cancel;
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  auto before = Clock::now();
  // The 0ms timeout does not end the run first: it lasts until the token fires at 200 ms, and
  // cancellation kills at once, hence signal 9.
  CollectedRun run = runCollectingOutput({"bash", "-c", "echo partial; sleep 30"}, "", &cancel, 0ms);
  later.join();
  EXPECT_LT(Clock::now() - before, 20s);
  EXPECT_TRUE(run.cancelled);
  EXPECT_FALSE(run.succeeded);
  EXPECT_EQ(run.status.signal, 9);
  EXPECT_EQ(run.output, "partial\n");
}

}  // namespace
