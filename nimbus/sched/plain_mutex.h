// PlainMutex: a non-recursive lock the thread-safety analysis knows, and its scoped holder.
#pragma once

#include <condition_variable>
#include <mutex>

#include "nimbus/sched/thread_annotations.h"

namespace nimbus {

// std::mutex with annotations, so members can be declared NIMBUS_GUARDED_BY it. Not
// re-entrant: taking it twice on one thread deadlocks.
class NIMBUS_CAPABILITY("mutex") PlainMutex {
 public:
  PlainMutex() = default;
  PlainMutex(const PlainMutex&) = delete;
  PlainMutex& operator=(const PlainMutex&) = delete;

  // Blocks until the lock is taken.
  void lock() NIMBUS_ACQUIRE() { mutex_.lock(); }
  void unlock() NIMBUS_RELEASE() { mutex_.unlock(); }

 private:
  friend class PlainLock;
  std::mutex mutex_;
};

// Holds a PlainMutex from construction to destruction, except between Unlock and Lock.
// Wait lets a std::condition_variable release it while waiting.
class NIMBUS_SCOPED_CAPABILITY PlainLock {
 public:
  explicit PlainLock(PlainMutex& mutex) NIMBUS_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  PlainLock(const PlainLock&) = delete;
  PlainLock& operator=(const PlainLock&) = delete;
  ~PlainLock() NIMBUS_RELEASE() {}

  void Unlock() NIMBUS_RELEASE() { lock_.unlock(); }
  void Lock() NIMBUS_ACQUIRE() { lock_.lock(); }
  // Releases the lock until `cv` is notified (or wakes spuriously), then takes it again.
  // Callers loop on their condition, which the analysis then sees checked under the lock.
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace nimbus
