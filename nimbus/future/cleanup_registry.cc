// CleanupRegistry: O(1) register and unregister; run every cleanup once.
#include "nimbus/future/cleanup_registry.h"

namespace nimbus {
namespace {

void Unlink(CleanupNode** head, CleanupNode* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    *head = node->next;
  }
  if (node->next != nullptr) node->next->prev = node->prev;
  node->prev = node->next = nullptr;
  node->linked = false;
}

}  // namespace

void CleanupRegistry::Register(CleanupNode* node, void* object, CleanupFn cleanup) {
  std::lock_guard<std::mutex> lock(mutex_);
  node->object = object;
  node->cleanup = cleanup;
  if (node->linked) return;
  node->prev = nullptr;
  node->next = head_;
  if (head_ != nullptr) head_->prev = node;
  head_ = node;
  node->linked = true;
}

void CleanupRegistry::Unregister(CleanupNode* node) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (node->linked) Unlink(&head_, node);
}

void CleanupRegistry::CleanupAll() {
  // Each cleanup runs without the registry mutex, so it may take locks that are
  // otherwise taken before this registry's (a future's own mutex, the api's).
  for (;;) {
    void* object;
    CleanupFn cleanup;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (head_ == nullptr) return;
      CleanupNode* node = head_;
      object = node->object;
      cleanup = node->cleanup;
      Unlink(&head_, node);
    }
    cleanup(object);
  }
}

}  // namespace nimbus
