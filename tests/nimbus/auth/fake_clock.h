// FakeClock: an auth clock that moves only when a test says so.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "nimbus/auth/clock.h"
#include "nimbus/sched/semaphore.h"

namespace nimbus::auth::testing {

// Records the deadline of every wait so a test can check the schedule exactly, and
// lets the test wait for the next wait to begin instead of sleeping.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t now_ms) : now_ms_(now_ms) {}

  std::int64_t NowMs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_ms_;
  }

  void Advance(std::int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ms_ += ms;
    changed_.notify_all();
  }

  bool WaitUntil(Semaphore& semaphore, std::int64_t deadline_ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      deadlines_.push_back(deadline_ms);
      changed_.notify_all();
    }
    // The semaphore cannot be waited on together with the clock, so alternate short
    // waits on it with looks at the time.
    for (;;) {
      if (semaphore.TimedWait(2)) return true;
      std::lock_guard<std::mutex> lock(mutex_);
      if (now_ms_ >= deadline_ms) return false;
    }
  }

  // Blocks until at least `count` waits have begun; false after 30 s.
  bool AwaitWaits(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return deadlines_.size() >= count; });
  }

  // Blocks until the latest wait has deadline `deadline_ms`; false after 30 s.
  bool AwaitDeadline(std::int64_t deadline_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return !deadlines_.empty() && deadlines_.back() == deadline_ms;
    });
  }

  std::vector<std::int64_t> deadlines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deadlines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t now_ms_;
  std::vector<std::int64_t> deadlines_;
};

}  // namespace nimbus::auth::testing
