#pragma once
// A cancellation token shared between a request and the work it started.
// It fires once (client gone, service shutting down, or on demand); callbacks
// registered before or after firing run exactly once. Thread-safe.
//
// Callbacks run on the thread that fires the token (the hang-up watcher, the
// shutdown), one after another. A registration's destruction waits for its
// callback when that callback is running on another thread, as
// std::stop_callback does, so whatever the callback touches may be released
// right after the registration. Destroying a registration from inside a
// callback (on the firing thread) does not wait. Even so, callbacks should
// capture what they touch by value (shared_ptr), never references to a stack
// that may be unwinding.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class CancelToken {
  struct State;

 public:
  CancelToken();

  //! Fires the token: wakes waiters and runs every registered callback.
  void cancel() const;
  bool cancelled() const;

  //! Sleeps up to `d`; returns false early when the token fires.
  bool sleepFor(std::chrono::milliseconds d) const;

  //! Runs `fn` when the token fires (at once if it already has). The
  //! registration ends with the returned handle's destruction, which waits
  //! for `fn` if it is running on another thread.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    ~Registration();

   private:
    friend class CancelToken;
    void reset();
    std::shared_ptr<CancelToken::State> m_state;
    long m_id = 0;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

 private:
  std::shared_ptr<State> m_state;
};
