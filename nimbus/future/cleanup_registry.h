// CleanupRegistry: objects to be detached from an api when it is destroyed.
#pragma once

#include <mutex>
#include <unordered_map>

namespace nimbus {

// Maps registered objects to the function that detaches them. Thread-safe. Objects
// must not be destroyed concurrently with CleanupAll (their api is being destroyed).
class CleanupRegistry {
 public:
  using CleanupFn = void (*)(void* object);

  CleanupRegistry() = default;
  CleanupRegistry(const CleanupRegistry&) = delete;
  CleanupRegistry& operator=(const CleanupRegistry&) = delete;

  // Adds or replaces the cleanup function of `object`.
  void Register(void* object, CleanupFn cleanup);
  void Unregister(void* object);
  // Removes each registered object and calls its cleanup (without the registry lock).
  void CleanupAll();

 private:
  std::mutex mutex_;
  std::unordered_map<void*, CleanupFn> objects_;  // guarded by mutex_
};

}  // namespace nimbus
