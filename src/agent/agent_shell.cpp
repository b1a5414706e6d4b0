#include "agent/agent_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/child_process.h"
#include "platform/shell.h"
#include "platform/unique_fd.h"

ShellResult runAgentShellCommand(const std::string& dir, const std::string& command, size_t keepBytes,
                                 const CancelToken* cancel) {
  ShellResult result;
  SpawnOptions opts;
  opts.argv = shellArgv(command);
  opts.dir = dir;
  opts.out = SpawnOptions::Output::Pipe;
  opts.mergeErrIntoOut = true;
  auto child = ChildProcess::spawn(opts);
  if (!child) {
    result.exitCode = 1;
    return result;
  }

  // A self-pipe wakes the reader when the run is cancelled, so a command that
  // never ends (or a background job holding our pipe) cannot hold the run.
  // The callback may run on the hang-up watcher's thread, so it owns what it
  // touches rather than pointing into this frame.
  struct OnCancel {
    std::shared_ptr<ChildProcess::State> proc;
    std::atomic<bool> cancelled{false};
    UniqueFd wakeRead, wakeWrite;
  };
  auto shared = std::make_shared<OnCancel>();
  shared->proc = child->state();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    shared->wakeRead.reset(wake[0]);
    shared->wakeWrite.reset(wake[1]);
  }
  const UniqueFd& wakeRead = shared->wakeRead;
  CancelToken::Registration reg;
  if (cancel) {
    reg = cancel->onCancel([shared] {
      shared->cancelled = true;
      ChildProcess::killState(*shared->proc);
      char b = 1;
      if (shared->wakeWrite.valid()) (void)!::write(shared->wakeWrite.get(), &b, 1);
    });
  }

  char buf[16384];
  for (;;) {
    pollfd fds[2] = {{child->stdoutFd(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    int n = ::poll(fds, wakeRead.valid() ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wakeRead.valid() && fds[1].revents) break;
    if (fds[0].revents) {
      ssize_t got = ::read(child->stdoutFd(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      size_t room = keepBytes > result.output.size() ? keepBytes - result.output.size() : 0;
      size_t take = std::min(room, static_cast<size_t>(got));
      result.output.append(buf, take);
      if (take < static_cast<size_t>(got)) result.truncated = true;
    }
  }
  if (shared->cancelled) child->kill();
  child->closeStdout();
  // Still registered while waiting: a command that closed its output but
  // runs on is ended by the same cancellation.
  ExitStatus st = child->wait();
  reg = {};
  // Unlike the terminal, the agent reports a command ended by a signal as -1:
  // there is no exit status to show the model.
  result.exitCode = st.exitCode();
  return result;
}
