#pragma once
// A cancellation token shared between a request and the work it started.
// It fires once (client gone, service shutting down, or on demand); callbacks
// registered before or after firing run exactly once. Thread-safe.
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
  //! registration ends with the returned handle's destruction.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    ~Registration();

   private:
    friend class CancelToken;
    std::shared_ptr<CancelToken::State> m_state;
    long m_id = 0;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

 private:
  std::shared_ptr<State> m_state;
};
