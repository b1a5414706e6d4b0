#include "platform/owned_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

TEST(OwnedThreads, ThrowingThreadIsContainedAndJoined) {
  OwnedThreads threads("test");
  std::atomic<int> ran{0};
  threads.start("thrower", [&] {
    ++ran;
    throw std::runtime_error("boom");
  });
  threads.start("worker", [&] { ++ran; });
  EXPECT_TRUE(threads.joinFor(std::chrono::seconds(10)).empty());
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(threads.running(), 0u);
}

TEST(OwnedThreads, StuckThreadIsNamedAndLeftAfterTheGrace) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> ended{false};
  {
    OwnedThreads threads("test");
    threads.start("quick", [] {});
    threads.start("stuck", [released, &ended] {
      released.wait();
      ended = true;
    });
    auto left = threads.joinFor(std::chrono::milliseconds(200));
    ASSERT_EQ(left, std::vector<std::string>{"stuck"});
    // The owner goes away while its thread still runs: no crash, no wait.
  }
  release.set_value();
  // The thread set aside still runs to its end on its own.
  for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended);
}
