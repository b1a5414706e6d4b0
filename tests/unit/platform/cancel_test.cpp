/*
 * Tests CancelToken registrations: ending a Registration, by destruction or reset, must block
 * until its callback already running on another thread has finished, yet callbacks may end
 * registrations on the firing thread without waiting for themselves. Each callback runs at most
 * once, never after its registration ended, and one registered after cancel runs at once.
 */
#include "platform/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

TEST(Cancel, EndingARegistrationWaitsForItsRunningCallback) {
  CancelToken token;
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  std::optional<CancelToken::Registration> reg;
  reg.emplace(token.onCancel([&] {
    entered.set_value();
    // Slow on purpose: a registration that does not wait returns long before.
    std::this_thread::sleep_for(200ms);
    finished = true;
  }));

  std::thread firing([&] { token.cancel(); });
  // Waiting for entered makes sure reset happens while the callback is inside its sleep, not
  // before it starts.
  entered.get_future().wait();
  reg.reset();
  EXPECT_TRUE(finished) << "the registration ended while its callback was still running";
  firing.join();
}

TEST(Cancel, CallbacksMayEndRegistrationsOnTheFiringThread) {
  CancelToken token;
  std::optional<CancelToken::Registration> self, other;
  int selfRuns = 0, otherRuns = 0;
  // Whichever runs first ends both; neither may wait for itself, and the one
  // ended before it ran must never run.
  auto endBoth = [&] {
    self.reset();
    other.reset();
  };
  self.emplace(token.onCancel([&] {
    ++selfRuns;
    endBoth();
  }));
  other.emplace(token.onCancel([&] {
    ++otherRuns;
    endBoth();
  }));
  token.cancel();
  // Exactly one runs: the first to run resets the other before it can start.
  EXPECT_EQ(selfRuns + otherRuns, 1);
}

TEST(Cancel, RunsEachCallbackOnceAndNeverAfterItsRegistrationEnded) {
  CancelToken token;
  int kept = 0, dropped = 0, late = 0;
  auto keep = token.onCancel([&] { ++kept; });
  {
    auto drop = token.onCancel([&] { ++dropped; });
  }
  EXPECT_FALSE(token.cancelled());
  token.cancel();
  token.cancel();
  // Registered after firing, the callback runs inside onCancel itself, so late is already 1 when
  // checked below.
  auto after = token.onCancel([&] { ++late; });
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(late, 1) << "a registration after firing runs at once";
  // A fired token makes sleepFor return false at once instead of sleeping the hour.
  EXPECT_FALSE(token.sleepFor(1h));
}
