// Mutex: a recursive or non-recursive lock, and its scoped holder.
#pragma once

#include <condition_variable>
#include <mutex>

#include "nimbus/sched/thread_annotations.h"

namespace nimbus {

// A lock in one of two modes. Recursive: re-entrant on the owning thread, released by
// the owner as often as acquired. Non-recursive: a binary semaphore, so a second Acquire
// on the same thread blocks, and Release may come from any thread.
class NIMBUS_CAPABILITY("mutex") Mutex {
 public:
  enum Mode { kModeNonRecursive = 0, kModeRecursive = 1 };

  explicit Mutex(Mode mode = kModeNonRecursive);
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  // Blocks without timeout until the lock is taken.
  void Acquire() NIMBUS_ACQUIRE();
  // Gives the lock back; must match an Acquire.
  void Release() NIMBUS_RELEASE();

  Mode mode() const { return mode_; }

 private:
  const Mode mode_;
  std::recursive_mutex recursive_;
  // Non-recursive mode: a semaphore with count 0 or 1.
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  bool gate_taken_ = false;
};

// Holds a Mutex for the lifetime of the scope.
class NIMBUS_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) NIMBUS_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Acquire(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() NIMBUS_RELEASE() { mutex_.Release(); }

 private:
  Mutex& mutex_;
};

}  // namespace nimbus
