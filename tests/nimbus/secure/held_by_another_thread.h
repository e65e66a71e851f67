// A mutex held on a thread of its own, as another process would hold it, for tests.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace nimbus::app::secure {

// Takes the named mutex on a thread of its own when constructed (without waiting) and
// holds it until destroyed.
class HeldByAnotherThread {
 public:
  explicit HeldByAnotherThread(const std::wstring& name)
      : thread_([this, name] {
          HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
          const bool held = handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
          std::unique_lock<std::mutex> lock(mutex_);
          state_ = held ? State::kHeld : State::kFailed;
          changed_.notify_all();
          changed_.wait(lock, [this] { return release_; });
          if (held) ReleaseMutex(handle);
          if (handle != nullptr) CloseHandle(handle);
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::kStarting; });
  }
  ~HeldByAnotherThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::kHeld;
  }

 private:
  enum class State { kStarting, kHeld, kFailed };
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kStarting;
  bool release_ = false;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace nimbus::app::secure
