// Tests for Semaphore: counts, polling, timed and blocking waits.
#include "nimbus/sched/semaphore.h"

#include <gtest/gtest.h>

#include <thread>

namespace nimbus {
namespace {

// Checks that the count is used up by successful waits of each kind, stays within its limits, and
// carries posts between threads.
TEST(SemaphoreTest, CountsPostsAndWaits) {
  Semaphore semaphore(2);
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_TRUE(semaphore.TimedWait(0));
  EXPECT_FALSE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TimedWait(1));
  // A negative timeout on an empty semaphore fails like a zero one instead of waiting forever.
  EXPECT_FALSE(semaphore.TimedWait(-5));
  semaphore.Post();
  semaphore.Post();
  semaphore.Wait();
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TryWait());
}

TEST(SemaphoreTest, NegativeInitialCountStartsEmpty) {
  Semaphore semaphore(-3);
  EXPECT_FALSE(semaphore.TryWait());
  // One post is enough after -3, so the negative start was raised to zero and not kept as a debt.
  semaphore.Post();
  EXPECT_TRUE(semaphore.TryWait());
}

TEST(SemaphoreTest, PostAtMaximumIsDropped) {
  Semaphore semaphore(Semaphore::kMaxCount);
  semaphore.Post();  // must not overflow
  EXPECT_TRUE(semaphore.TryWait());
}

TEST(SemaphoreTest, WaitersAreReleasedByPostsFromOtherThreads) {
  Semaphore ready(0);
  Semaphore go(0);
  int woken = 0;
  std::thread waiter([&] {
    ready.Post();
    go.Wait();
    ++woken;
    EXPECT_TRUE(go.TimedWait(60 * 1000));
    ++woken;
  });
  ready.Wait();
  go.Post();
  // Posts are counted, so the second is kept for TimedWait even if the waiter has not got there
  // yet.
  go.Post();
  waiter.join();
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace nimbus
