// The cross-process lock of one stored value: a named Win32 mutex, held for one operation.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>

namespace nimbus::app::secure {

// Owns one mutex handle and, while `held()`, the mutex itself: the destructor releases
// and closes it. Move-only; must be destroyed on the thread that acquired it (Win32
// mutexes belong to a thread).
class [[nodiscard]] ValueLock {
 public:
  enum class Status {
    kHeld,           // acquired
    kHeldAbandoned,  // acquired from an owner that ended while holding it
    kTimedOut,       // another owner kept it for the whole wait
    kFailed,         // the mutex could not be created or waited on
  };

  // Blocks the calling thread for up to `timeout` until it owns the mutex of the value
  // `key` in `name_space`. Never throws; the status says what happened.
  static ValueLock Acquire(const std::string& name_space, const std::string& key,
                           std::chrono::milliseconds timeout);

  // "Velmora.SecureValue." + 16 hex digits of a hash over namespace + "/" + key (UTF-8),
  // taken per UTF-16 unit with ASCII letters folded and every other non-ASCII unit made
  // one: any key, however long or odd, gives one valid fixed-length name, and two names
  // the credential store takes as one (it ignores case) always share a mutex.
  static std::wstring MutexName(const std::string& name_space, const std::string& key);

  ValueLock(ValueLock&& other) noexcept;
  ValueLock& operator=(ValueLock&&) = delete;
  ValueLock(const ValueLock&) = delete;
  ValueLock& operator=(const ValueLock&) = delete;
  ~ValueLock();

  Status status() const { return status_; }
  bool held() const { return status_ == Status::kHeld || status_ == Status::kHeldAbandoned; }
  // The Win32 error when kFailed, else 0.
  DWORD error() const { return error_; }

 private:
  ValueLock(HANDLE handle, Status status, DWORD error)
      : handle_(handle), status_(status), error_(error) {}

  HANDLE handle_ = nullptr;
  Status status_;
  DWORD error_;
};

}  // namespace nimbus::app::secure
