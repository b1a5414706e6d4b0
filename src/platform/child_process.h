#pragma once
// One child process, owned. The destructor kills the child (and its process
// group) and reaps it, so no path can leave one behind.
//
// Every child is started from one long-lived spawner thread and is bound to
// the life of the workstation (on Linux: PR_SET_PDEATHSIG against that
// thread), so children die with it even when it is killed outright, while a
// request thread that ends does not take a long-lived child (the model
// server) with it. The spawner is stopped and joined when the process exits
// normally; nothing may spawn after main has returned.
//
// Thread model: kill(), wait(), waitFor(), terminate() and running() may be
// called from any thread, concurrently; several threads may wait at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipe.h"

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

  //! The system's process id, or -1 for an empty object.
  int64_t processId() const;
  bool valid() const { return m_state != nullptr; }
  //! Read ends of the pipes asked for (invalid otherwise). Owned by us.
  ReadEnd& stdoutPipe() { return m_out; }
  ReadEnd& stderrPipe() { return m_err; }
  void closeStdout() { m_out.close(); }
  void closeStderr() { m_err.close(); }

  //! Ends the child and everything in its process group at once; harmless
  //! once it has ended.
  void kill() const;
  //! Blocks until the child has ended and returns how it ended.
  ExitStatus wait() const;
  //! Waits at most `timeout`: how the child ended, or nothing while it runs.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout) const;
  //! Asks the child's process group to end (SIGTERM on POSIX), waits up to
  //! `grace` for the child, then kills the group; returns how it ended.
  ExitStatus terminate(std::chrono::milliseconds grace) const;
  //! True until the child has been reaped.
  bool running() const;

  //! A shared handle for threads that outlive this object's scope
  //! (watchers, cancellation callbacks). Opaque outside the platform file.
  struct State;
  std::shared_ptr<State> state() const { return m_state; }
  static void killState(const State& s);
  static ExitStatus waitState(State& s);
  static std::optional<ExitStatus> waitStateFor(State& s, std::chrono::milliseconds timeout);
  static ExitStatus terminateState(State& s, std::chrono::milliseconds grace);

 private:
  std::shared_ptr<State> m_state;
  ReadEnd m_out;
  ReadEnd m_err;
};
