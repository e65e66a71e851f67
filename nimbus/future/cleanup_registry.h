// CleanupRegistry: objects to be detached from an api when it is destroyed.
#pragma once

#include <mutex>

namespace nimbus {

// Embedded in each registrable object, so registering never allocates or hashes.
struct CleanupNode {
  CleanupNode* prev = nullptr;
  CleanupNode* next = nullptr;
  void* object = nullptr;
  void (*cleanup)(void* object) = nullptr;
  bool linked = false;
};

// An intrusive list of objects and the functions that detach them. Thread-safe.
// Objects must not be destroyed concurrently with CleanupAll (their api is going away).
class CleanupRegistry {
 public:
  using CleanupFn = void (*)(void* object);

  CleanupRegistry() = default;
  CleanupRegistry(const CleanupRegistry&) = delete;
  CleanupRegistry& operator=(const CleanupRegistry&) = delete;

  // Adds `object` (through its node) or replaces its cleanup function.
  void Register(CleanupNode* node, void* object, CleanupFn cleanup);
  // Removes the node if it is registered here.
  void Unregister(CleanupNode* node);
  // Removes each registered object and calls its cleanup (without the registry lock).
  void CleanupAll();

 private:
  std::mutex mutex_;
  CleanupNode* head_ = nullptr;  // guarded by mutex_
};

}  // namespace nimbus
