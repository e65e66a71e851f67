// Tests for Mutex in both modes.
#include "nimbus/sched/mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "nimbus/sched/semaphore.h"

// The modes do what the lock analysis rules out on purpose: re-entry, and a release on
// another thread than the acquire.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace nimbus {
namespace {

// Checks exclusion in both modes, then what sets them apart: the recursive mode lets its owner
// enter again, while the non-recursive mode can be released by a different thread. A broken lock
// shows up as a wrong counter or as a test that hangs.
TEST(MutexTest, BothModesExcludeOtherThreads) {
  for (Mutex::Mode mode : {Mutex::kModeRecursive, Mutex::kModeNonRecursive}) {
    Mutex mutex(mode);
    EXPECT_EQ(mutex.mode(), mode);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          MutexLock lock(mutex);
          ++counter;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // 4 threads times 2000 increments; lost updates on the plain int would leave it lower.
    EXPECT_EQ(counter, 8000) << mode;
  }
}

TEST(MutexTest, DefaultModeIsNonRecursive) {
  EXPECT_EQ(Mutex().mode(), Mutex::kModeNonRecursive);
}

TEST(MutexTest, RecursiveModeReentersOnTheOwningThread) {
  Mutex mutex(Mutex::kModeRecursive);
  MutexLock outer(mutex);
  MutexLock inner(mutex);
  SUCCEED();
}

TEST(MutexTest, NonRecursiveModeMayBeReleasedByAnotherThread) {
  Mutex mutex(Mutex::kModeNonRecursive);
  mutex.Acquire();
  std::thread releaser([&mutex] { mutex.Release(); });
  releaser.join();
  mutex.Acquire();  // would block forever if the release had not counted
  mutex.Release();
}

TEST(MutexTest, NonRecursiveModeBlocksASecondAcquireUntilReleased) {
  Mutex mutex(Mutex::kModeNonRecursive);
  Semaphore acquired(0);
  mutex.Acquire();
  bool second_holder_ran = false;
  std::thread other([&] {
    MutexLock lock(mutex);
    second_holder_ran = true;
    acquired.Post();
  });
  // Holds whether or not the other thread has started yet, since this thread still owns the mutex.
  // It must be released before Wait, or both threads would block.
  EXPECT_FALSE(acquired.TryWait());
  mutex.Release();
  acquired.Wait();
  other.join();
  EXPECT_TRUE(second_holder_ran);
}

}  // namespace
}  // namespace nimbus
