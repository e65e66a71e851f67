// Semaphore: a counting semaphore with blocking, polling and timed waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nimbus {

// Counts posts up to kMaxCount; each successful wait takes one. Any thread.
class Semaphore {
 public:
  static constexpr std::int32_t kMaxCount = 2147483647;

  explicit Semaphore(std::int32_t initial_count);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();

  // Adds one; a post that would pass kMaxCount is dropped. Never blocks for long.
  void Post();
  // Blocks without timeout until a count can be taken.
  void Wait();
  // Takes a count if one is there; never blocks. True when a count was taken.
  bool TryWait();
  // Blocks up to `milliseconds` (negative counts as 0). True when a count was taken.
  bool TimedWait(int milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::int32_t count_;
  std::int32_t waiters_ = 0;
};

}  // namespace nimbus
