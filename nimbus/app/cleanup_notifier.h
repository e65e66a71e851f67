// CleanupNotifier: tears dependent objects down before the object they depend on goes.
#pragma once

#include <map>
#include <vector>

#include "nimbus/sched/mutex.h"

namespace nimbus {

// Holds cleanup functions for registered objects and runs them once (CleanupAll). All
// members are thread-safe; cleanup functions run with the notifier's recursive mutex held
// and may call UnregisterObject / RegisterObject on the same notifier.
class CleanupNotifier {
 public:
  using CleanupFunction = void (*)(void* object);

  CleanupNotifier() = default;
  // Runs CleanupAll if it has not run, then drops every owner mapping to this notifier.
  ~CleanupNotifier();
  CleanupNotifier(const CleanupNotifier&) = delete;
  CleanupNotifier& operator=(const CleanupNotifier&) = delete;

  // Adds or replaces the cleanup function for object.
  void RegisterObject(void* object, CleanupFunction cleanup);
  void UnregisterObject(void* object);
  // Calls each registered function with its object, lowest address first, removing each
  // entry after its call. Once only: later calls do nothing.
  void CleanupAll();
  // Maps owner to this notifier (replacing any earlier mapping of that owner).
  void RegisterOwner(void* owner);
  // The notifier registered for owner, or null.
  static CleanupNotifier* FindByOwner(void* owner);

 private:
  Mutex mutex_{Mutex::kModeRecursive};
  std::map<void*, CleanupFunction> cleanups_ NIMBUS_GUARDED_BY(mutex_);
  bool cleaned_up_ NIMBUS_GUARDED_BY(mutex_) = false;
  std::vector<void*> owners_;                  // guarded by the owner-map mutex
};

}  // namespace nimbus
