/*
 * Polls the predicate with a pause that starts at 5 ms and doubles after each miss until it
 * reaches 100 ms.
 */
#include "support/eventually.h"

#include <algorithm>
#include <thread>

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  std::chrono::milliseconds pause{5};
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // Pauses run 5, 10, 20, 40, 80, then 100 ms from there on.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}
