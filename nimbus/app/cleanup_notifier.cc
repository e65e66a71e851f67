// CleanupNotifier and the process-wide owner map.
#include "nimbus/app/cleanup_notifier.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace nimbus {
namespace {

// Runs the cleanup functions of dependent objects and keeps a process-wide map from owner to
// notifier. Two locks divide the state: each notifier's recursive mutex covers its objects, and
// this plain mutex covers the map and the owners_ lists. Cleanup functions run under the first and
// may call FindByOwner, which takes the second.
std::mutex& OwnerMutex() {
  static auto* mutex = new std::mutex();  // used until process exit
  return *mutex;
}

// Created by the first RegisterOwner, freed when it becomes empty.
std::unique_ptr<std::map<void*, CleanupNotifier*>>& OwnerMap() {
  static auto* map = new std::unique_ptr<std::map<void*, CleanupNotifier*>>();
  return *map;
}

}  // namespace

CleanupNotifier::~CleanupNotifier() {
  // Must precede the lock below: a cleanup function that calls FindByOwner would deadlock on the
  // non-recursive owner mutex. The mapping also still exists for it to find.
  CleanupAll();
  std::lock_guard<std::mutex> lock(OwnerMutex());
  auto& map = OwnerMap();
  if (map == nullptr) return;
  for (void* owner : owners_) {
    auto it = map->find(owner);
    if (it != map->end() && it->second == this) map->erase(it);
  }
  if (map->empty()) map.reset();
}

void CleanupNotifier::RegisterObject(void* object, CleanupFunction cleanup) {
  MutexLock lock(mutex_);
  cleanups_[object] = cleanup;
}

void CleanupNotifier::UnregisterObject(void* object) {
  MutexLock lock(mutex_);
  cleanups_.erase(object);
}

void CleanupNotifier::CleanupAll() {
  MutexLock lock(mutex_);
  if (cleaned_up_) return;
  while (!cleanups_.empty()) {
    // Restarts from the beginning each turn, because the function may add or remove entries.
    const auto first = cleanups_.begin();
    void* object = first->first;
    const CleanupFunction cleanup = first->second;
    if (cleanup != nullptr) cleanup(object);
    // Erases by key, not iterator: the function may already have unregistered the object, and then
    // this does nothing.
    cleanups_.erase(object);
  }
  cleaned_up_ = true;
}

void CleanupNotifier::RegisterOwner(void* owner) {
  std::lock_guard<std::mutex> lock(OwnerMutex());
  auto& map = OwnerMap();
  if (map == nullptr) map = std::make_unique<std::map<void*, CleanupNotifier*>>();
  auto it = map->find(owner);
  if (it != map->end()) {
    // Keeps an owner in one list only, also when the same notifier registers it twice.
    auto& previous_owners = it->second->owners_;
    previous_owners.erase(std::remove(previous_owners.begin(), previous_owners.end(), owner),
                          previous_owners.end());
  }
  (*map)[owner] = this;
  owners_.push_back(owner);
}

CleanupNotifier* CleanupNotifier::FindByOwner(void* owner) {
  std::lock_guard<std::mutex> lock(OwnerMutex());
  const auto& map = OwnerMap();
  if (map == nullptr) return nullptr;
  auto it = map->find(owner);
  return it == map->end() ? nullptr : it->second;
}

}  // namespace nimbus
