// Mutex: the recursive mode over std::recursive_mutex, the other as a binary semaphore.
#include "nimbus/sched/mutex.h"

namespace nimbus {

Mutex::Mutex(Mode mode) : mode_(mode) {}

Mutex::~Mutex() = default;

void Mutex::Acquire() {
  if (mode_ == kModeRecursive) {
    recursive_.lock();
    return;
  }
  std::unique_lock<std::mutex> lock(gate_mutex_);
  gate_cv_.wait(lock, [this] { return !gate_taken_; });
  gate_taken_ = true;
}

void Mutex::Release() {
  if (mode_ == kModeRecursive) {
    recursive_.unlock();
    return;
  }
  // Notifying under the lock: the next holder may destroy the mutex right away.
  std::lock_guard<std::mutex> lock(gate_mutex_);
  gate_taken_ = false;
  gate_cv_.notify_one();
}

}  // namespace nimbus
