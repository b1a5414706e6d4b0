#pragma once
// One child process, owned. The destructor kills the child (and its process
// group) and reaps it, so no path can leave one behind.
//
// Every child is forked from one long-lived spawner thread and asks the kernel
// to kill it when that thread ends (PR_SET_PDEATHSIG), so children die with
// the workstation even when it is killed outright, while a request thread that
// ends does not take a long-lived child (the model server) with it.
//
// Thread model: kill(), wait() and running() may be called from any thread,
// concurrently; wait() may be called by several threads at once.
#include <sys/types.h>

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

struct SpawnOptions {
  enum class Output { Discard, Pipe, Inherit };
  std::vector<std::string> argv;  //!< argv[0] is looked up on the PATH
  std::string dir;                //!< working folder; empty keeps ours
  //! Variables set in the child on top of our environment ("NAME=value").
  std::vector<std::string> envAdd;
  Output out = Output::Discard;
  Output err = Output::Discard;
  //! Sends standard error into the standard output pipe (needs out == Pipe).
  bool mergeErrIntoOut = false;
};

struct ExitStatus {
  bool exited = false;  //!< ended through exit(); false when a signal ended it
  int code = 0;         //!< exit code when exited
  int signal = 0;       //!< terminating signal otherwise
  //! The exit code, or -1 when a signal ended the process.
  int exitCode() const { return exited ? code : -1; }
};

class ChildProcess {
 public:
  //! Starts the process. The error text reads like "exec: \"x\": executable
  //! file not found in $PATH" or "fork/exec <path>: <reason>".
  [[nodiscard]] static std::expected<ChildProcess, std::string> spawn(const SpawnOptions& opts);

  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const;
  bool valid() const { return m_state != nullptr; }
  //! Read ends of the pipes asked for (invalid otherwise). Owned by us.
  int stdoutFd() const { return m_out.get(); }
  int stderrFd() const { return m_err.get(); }
  void closeStdout() { m_out.reset(); }
  void closeStderr() { m_err.reset(); }

  //! Sends SIGKILL to the child's process group; harmless once it has ended.
  void kill() const;
  //! Blocks until the child has ended and returns how it ended.
  ExitStatus wait() const;
  //! True until the child has been reaped.
  bool running() const;
  //! A shared handle for threads that outlive this object's scope (watchers).
  struct State;
  std::shared_ptr<State> state() const { return m_state; }

  static void killState(const State& s);
  static ExitStatus waitState(State& s);

 private:
  std::shared_ptr<State> m_state;
  UniqueFd m_out;
  UniqueFd m_err;
};

struct ChildProcess::State {
  pid_t pid = -1;
  mutable std::mutex mu;  // guards reaped/status; held while signalling
  std::mutex waitMu;      // one waiter reaps, the others queue behind it
  bool reaped = false;
  ExitStatus status;
};
