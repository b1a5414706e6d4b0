#pragma once
// A set of threads with one owner, who joins them. Each thread's entry runs
// under a catch that logs what it throws, so no thread can end the process.
// Threads that have finished are joined the next time one is started, so a
// long-lived owner does not collect them.
//
// Shutdown: joinFor() waits for every thread until a deadline. A thread that
// is still running then is named in the log and left to end with the
// process: its handle is set aside for good (never destroyed, so never
// joined), because waiting longer could hang the exit and destroying a
// running thread's handle would end the process. Whatever such a thread
// uses must be kept alive by the thread itself (shared_ptr) or left in place
// by the owner.
//
// Thread-safe, except that the destructor must not race start().
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OwnedThreads {
 public:
  //! `owner` names the set in log lines ("HTTP connections").
  explicit OwnedThreads(std::string owner);
  //! Joins with the default grace (joinFor(kDefaultGrace)).
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  static constexpr std::chrono::milliseconds kDefaultGrace{3000};

  //! Starts `fn` on a new thread named `name` (at most 15 characters shown).
  void start(std::string name, std::function<void()> fn);

  //! Joins every thread that ends before `grace` has passed; logs and sets
  //! aside the others. Returns the names of the threads set aside.
  std::vector<std::string> joinFor(std::chrono::milliseconds grace);

  //! Threads started and not yet finished.
  size_t running() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

//! Names the calling thread for debuggers and process listings.
void setCurrentThreadName(const std::string& name);
