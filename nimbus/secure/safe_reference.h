// SafeReference: a pointer shared with queued work, cleared when its object goes away.
#pragma once

#include <memory>
#include <mutex>

namespace nimbus::app::secure {

// Copies share one {mutex, pointer}. The owner clears the pointer in its destructor; work
// holding a copy locks it and finds either a live object (which cannot be destroyed until
// the lock is released) or null. Thread-safe; the mutex is not re-entrant, so a holder
// clears through its Lock.
template <typename T>
class SafeReference {
  struct State {
    explicit State(T* object) : object(object) {}
    std::mutex mutex;
    T* object;  // guarded by mutex
  };

 public:
  explicit SafeReference(T* object) : state_(std::make_shared<State>(object)) {}

  // Holds the shared mutex for its lifetime; get() is the object or null.
  class Lock {
   public:
    explicit Lock(const SafeReference& reference)
        : state_(reference.state_), lock_(state_->mutex) {}
    T* get() const { return state_->object; }
    // Makes every copy see null from now on.
    void Clear() { state_->object = nullptr; }

   private:
    std::shared_ptr<State> state_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for any holder of the lock, then makes every copy see null.
  void ClearReference() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->object = nullptr;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nimbus::app::secure
