// CleanupRegistry: register, unregister and run every cleanup once.
#include "nimbus/future/cleanup_registry.h"

namespace nimbus {

void CleanupRegistry::Register(void* object, CleanupFn cleanup) {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_[object] = cleanup;
}

void CleanupRegistry::Unregister(void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_.erase(object);
}

void CleanupRegistry::CleanupAll() {
  // Each cleanup runs without the registry mutex, so it may take locks that are
  // otherwise taken before this registry's (a future's own mutex, the api's).
  for (;;) {
    void* object;
    CleanupFn cleanup;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (objects_.empty()) return;
      object = objects_.begin()->first;
      cleanup = objects_.begin()->second;
      objects_.erase(objects_.begin());
    }
    cleanup(object);
  }
}

}  // namespace nimbus
