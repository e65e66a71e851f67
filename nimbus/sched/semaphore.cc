// Semaphore over a mutex and a condition variable.
#include "nimbus/sched/semaphore.h"

#include <chrono>

namespace nimbus {

Semaphore::Semaphore(std::int32_t initial_count)
    : count_(initial_count < 0 ? 0 : initial_count) {}

Semaphore::~Semaphore() = default;

void Semaphore::Post() {
  // Notifying under the lock: a woken waiter may destroy the semaphore right away.
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == kMaxCount) return;
  ++count_;
  if (waiters_ > 0) cv_.notify_one();
}

void Semaphore::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiters_;
  cv_.wait(lock, [this] { return count_ > 0; });
  --waiters_;
  --count_;
}

bool Semaphore::TryWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

bool Semaphore::TimedWait(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiters_;
  bool taken = cv_.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                            [this] { return count_ > 0; });
  --waiters_;
  if (taken) --count_;
  return taken;
}

}  // namespace nimbus
