// Listeners the Auth registers on itself: the CurrentUser wait and the hook callbacks.
#pragma once

#include <utility>
#include <vector>

#include "nimbus/auth/listener.h"
#include "nimbus/sched/plain_mutex.h"
#include "nimbus/sched/semaphore.h"
#include "nimbus/sched/thread_annotations.h"

namespace nimbus::auth {

// Releases its semaphore once per auth-state change; CurrentUser waits on it.
class CurrentUserBlockListener : public AuthStateListener {
 public:
  explicit CurrentUserBlockListener(Semaphore* semaphore) : semaphore_(semaphore) {}
  void OnAuthStateChanged(Auth*) override { semaphore_->Post(); }

 private:
  Semaphore* const semaphore_;
};

// Calls the (callback, context) pairs other modules added through the function
// registry, in the order they were added. Any thread.
class FunctionRegistryAuthStateListener : public AuthStateListener {
 public:
  using Callback = void (*)(void* context);

  void OnAuthStateChanged(Auth* auth) override;
  void Add(Callback callback, void* context);
  // Removes the first equal pair, keeping the order of the rest.
  void Remove(Callback callback, void* context);

 private:
  PlainMutex mutex_;
  std::vector<std::pair<Callback, void*>> callbacks_ NIMBUS_GUARDED_BY(mutex_);
};

}  // namespace nimbus::auth
