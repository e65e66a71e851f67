// ReferenceCountedFutureImpl: records, reference counts, completion and callbacks.
#include "nimbus/future/reference_counted_future_impl.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <list>

#include "nimbus/log/log.h"

namespace nimbus {
namespace {

struct CompletionCallbackData {
  CompletionCallback callback;
  void* user_data;
  UserDataDeleteFn user_data_delete_fn;

  void DeleteUserData() {
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
    user_data_delete_fn = nullptr;
  }
  bool Matches(const CompletionCallbackHandle& handle) const {
    return callback == handle.callback && user_data == handle.user_data &&
           user_data_delete_fn == handle.user_data_delete_fn;
  }
};

// The proxies that complete together with one source future (ids, not references).
struct ProxyManager {
  std::vector<std::uint64_t> proxy_ids;
};

// Context data of a proxy: removes the proxy from its source's manager when freed.
struct ProxyContext {
  ProxyContext(std::weak_ptr<ProxyManager> manager, std::uint64_t id)
      : manager(std::move(manager)), id(id) {}
  ~ProxyContext() {
    if (std::shared_ptr<ProxyManager> live = manager.lock()) {
      std::erase(live->proxy_ids, id);
    }
  }
  std::weak_ptr<ProxyManager> manager;
  std::uint64_t id;
};

void CleanupFuture(void* future) { static_cast<FutureBase*>(future)->Release(); }

}  // namespace

struct FutureBackingData {
  FutureStatus status = kFutureStatusPending;
  int error = 0;
  std::string error_msg;
  int reference_count = 0;
  std::shared_ptr<void> data;          // the result storage; proxies share it
  std::shared_ptr<void> context_data;  // freed with the record
  std::unique_ptr<CompletionCallbackData> completion_single;
  std::list<std::unique_ptr<CompletionCallbackData>> completion_multiple;
  std::shared_ptr<ProxyManager> proxy;
};

ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(std::size_t last_result_count)
    : last_results_(last_result_count) {}

ReferenceCountedFutureImpl::~ReferenceCountedFutureImpl() {
  {
    std::lock_guard<std::mutex> slots_lock(slots_mutex_);
    for (FutureBase& last : last_results_) last.Release();
  }
  future_cleanup_.CleanupAll();
  handle_cleanup_.CleanupAll();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  while (!backings_.empty()) {
    std::uint64_t id = backings_.begin()->first;
    LogWarning(
        "Future with handle %d still exists though its backing API 0x%X is being deleted. "
        "Please call Future::Release() before deleting the backing API.",
        static_cast<int>(id),
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFFFFu));
    FreeBackingLocked(id);
  }
}

FutureHandle ReferenceCountedFutureImpl::AllocInternal(int fn_idx, std::shared_ptr<void> data) {
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) {
    return AllocRecord(std::move(data));
  }
  // Held across both steps, so the slot always ends up with the newest future.
  std::lock_guard<std::mutex> slots_lock(slots_mutex_);
  FutureHandle handle = AllocRecord(std::move(data));
  last_results_[fn_idx] = FutureBase(this, handle);
  return handle;
}

FutureHandle ReferenceCountedFutureImpl::AllocRecord(std::shared_ptr<void> data) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto backing = std::make_unique<FutureBackingData>();
  backing->data = std::move(data);
  const std::uint64_t id = next_id_;
  next_id_ = id == std::numeric_limits<std::uint64_t>::max() ? 1 : id + 1;
  backings_[id] = std::move(backing);
  return FutureHandle(id, this);
}

FutureBackingData* ReferenceCountedFutureImpl::FindLocked(const FutureHandle& handle) const {
  auto it = backings_.find(handle.id());
  return it == backings_.end() ? nullptr : it->second.get();
}

void ReferenceCountedFutureImpl::Complete(const FutureHandle& handle, int error,
                                          const char* error_msg) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  void* data = nullptr;
  if (!BeginCompleteLocked(handle, &data)) return;
  FinishCompleteLocked(lock, handle, error, error_msg);
}

bool ReferenceCountedFutureImpl::BeginCompleteLocked(const FutureHandle& handle, void** data) {
  FutureBackingData* backing = FindLocked(handle);
  if (backing == nullptr) return false;
  if (backing->status != kFutureStatusPending) {
    // Fatal with the default sink; otherwise the first completion stands.
    LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
    return false;
  }
  *data = backing->data.get();
  return true;
}

void ReferenceCountedFutureImpl::CompleteBackingLocked(FutureBackingData* backing, int error,
                                                       const char* error_msg) {
  backing->error = error;
  backing->error_msg = error_msg != nullptr ? error_msg : "";
  backing->status = kFutureStatusComplete;
}

void ReferenceCountedFutureImpl::FinishCompleteLocked(std::unique_lock<std::recursive_mutex>& lock,
                                                      const FutureHandle& handle, int error,
                                                      const char* error_msg) {
  // Busy from the moment the future is complete until this thread is done with
  // the api, so IsSafeToDelete cannot answer true in a gap between callbacks.
  ++running_callbacks_;
  FutureBackingData* backing = FindLocked(handle);
  CompleteBackingLocked(backing, error, error_msg);
  std::vector<std::uint64_t> proxies;
  if (backing->proxy) proxies = backing->proxy->proxy_ids;
  for (std::uint64_t proxy_id : proxies) {
    if (!lock.owns_lock()) lock.lock();
    FutureHandle proxy(proxy_id, this);
    FutureBackingData* proxy_backing = FindLocked(proxy);
    if (proxy_backing == nullptr || proxy_backing->status != kFutureStatusPending) continue;
    CompleteBackingLocked(proxy_backing, error, error_msg);
    RunCallbacksLocked(lock, proxy);
  }
  if (!lock.owns_lock()) lock.lock();
  RunCallbacksLocked(lock, handle);
  lock.lock();
  --running_callbacks_;
  lock.unlock();
}

void ReferenceCountedFutureImpl::RunCallbacksLocked(std::unique_lock<std::recursive_mutex>& lock,
                                                    const FutureHandle& handle) {
  FutureBackingData* backing = FindLocked(handle);
  if (backing == nullptr ||
      (!backing->completion_single && backing->completion_multiple.empty())) {
    lock.unlock();
    return;
  }
  // One extra reference keeps the record alive while callbacks run without the mutex;
  // the future handed to them is built outside the mutex (lock order). Counted as
  // running before the mutex is first released and until the api is last used here.
  ++backing->reference_count;
  ++running_callbacks_;
  lock.unlock();
  {
    FutureBase future(this, handle);
    auto run = [&](std::unique_ptr<CompletionCallbackData> entry) {
      lock.unlock();
      entry->callback(future, entry->user_data);
      lock.lock();
      entry->DeleteUserData();
      if (FutureBackingData* current = FindLocked(handle)) --current->reference_count;
    };
    lock.lock();
    backing = FindLocked(handle);
    if (backing != nullptr && backing->completion_single) {
      run(std::move(backing->completion_single));
    }
    while ((backing = FindLocked(handle)) != nullptr && !backing->completion_multiple.empty()) {
      std::unique_ptr<CompletionCallbackData> entry =
          std::move(backing->completion_multiple.front());
      backing->completion_multiple.pop_front();
      run(std::move(entry));
    }
    lock.unlock();
  }
  lock.lock();
  ReleaseFuture(handle);  // the extra reference; may free the record
  --running_callbacks_;
  lock.unlock();
}

void ReferenceCountedFutureImpl::FreeBackingLocked(std::uint64_t id) {
  auto it = backings_.find(id);
  if (it == backings_.end()) return;
  std::unique_ptr<FutureBackingData> backing = std::move(it->second);
  backings_.erase(it);
  // Callbacks that never ran are dropped; their user data is still freed.
  if (backing->completion_single) backing->completion_single->DeleteUserData();
  for (auto& entry : backing->completion_multiple) entry->DeleteUserData();
  if (std::shared_ptr<ProxyManager> proxy = std::move(backing->proxy)) {
    std::vector<std::uint64_t> proxies = std::move(proxy->proxy_ids);
    for (std::uint64_t proxy_id : proxies) FreeBackingLocked(proxy_id);
  }
}

FutureBase ReferenceCountedFutureImpl::LastResult(int fn_idx) {
  std::lock_guard<std::mutex> slots_lock(slots_mutex_);
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) return FutureBase();
  return last_results_[fn_idx];
}

FutureBase ReferenceCountedFutureImpl::LastResultProxy(int fn_idx) {
  std::lock_guard<std::mutex> slots_lock(slots_mutex_);
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) return FutureBase();
  FutureHandle source = last_results_[fn_idx].handle();
  FutureHandle proxy;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    FutureBackingData* backing = FindLocked(source);
    if (backing != nullptr && backing->status == kFutureStatusPending) {
      if (!backing->proxy) backing->proxy = std::make_shared<ProxyManager>();
      std::weak_ptr<ProxyManager> manager = backing->proxy;
      proxy = AllocRecord(backing->data);
      FindLocked(proxy)->context_data = std::make_shared<ProxyContext>(manager, proxy.id());
      FindLocked(source)->proxy->proxy_ids.push_back(proxy.id());
    }
  }
  // Futures are built and copied without the api mutex (lock order).
  if (!proxy.is_valid()) return last_results_[fn_idx];
  return FutureBase(this, proxy);
}

bool ReferenceCountedFutureImpl::IsSafeToDelete() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (running_callbacks_ != 0) return false;
  return std::none_of(backings_.begin(), backings_.end(), [](const auto& entry) {
    return entry.second->status == kFutureStatusPending;
  });
}

void ReferenceCountedFutureImpl::ReferenceFuture(const FutureHandle& handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (FutureBackingData* backing = FindLocked(handle)) ++backing->reference_count;
}

void ReferenceCountedFutureImpl::ReleaseFuture(const FutureHandle& handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FutureBackingData* backing = FindLocked(handle);
  if (backing == nullptr) return;
  if (backing->reference_count <= 0) {
    LogAssert("backing->reference_count > 0");
    return;
  }
  if (--backing->reference_count == 0) FreeBackingLocked(handle.id());
}

FutureStatus ReferenceCountedFutureImpl::GetFutureStatus(const FutureHandle& handle) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FutureBackingData* backing = FindLocked(handle);
  return backing == nullptr ? kFutureStatusInvalid : backing->status;
}

int ReferenceCountedFutureImpl::GetFutureError(const FutureHandle& handle) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FutureBackingData* backing = FindLocked(handle);
  return backing == nullptr ? -1 : backing->error;
}

std::string ReferenceCountedFutureImpl::GetFutureErrorMessage(const FutureHandle& handle) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FutureBackingData* backing = FindLocked(handle);
  return backing == nullptr ? std::string("Invalid Future") : backing->error_msg;
}

const void* ReferenceCountedFutureImpl::GetFutureResult(const FutureHandle& handle) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FutureBackingData* backing = FindLocked(handle);
  if (backing == nullptr || backing->status != kFutureStatusComplete) return nullptr;
  return backing->data.get();
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionCallback(
    const FutureHandle& handle, CompletionCallback callback, void* user_data,
    UserDataDeleteFn user_data_delete_fn, bool single_completion) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  FutureBackingData* backing = FindLocked(handle);
  if (backing == nullptr || callback == nullptr) {
    lock.unlock();
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
    return {};
  }
  auto entry = std::make_unique<CompletionCallbackData>(
      CompletionCallbackData{callback, user_data, user_data_delete_fn});
  if (single_completion) {
    if (backing->completion_single) {
      backing->completion_single->DeleteUserData();
      backing->completion_single.reset();
      --backing->reference_count;
    }
    backing->completion_single = std::move(entry);
  } else {
    backing->completion_multiple.push_back(std::move(entry));
  }
  ++backing->reference_count;
  if (backing->status == kFutureStatusPending) {
    return {callback, user_data, user_data_delete_fn};
  }
  RunCallbacksLocked(lock, handle);
  return {};
}

void ReferenceCountedFutureImpl::RemoveCompletionCallback(
    const FutureHandle& handle, const CompletionCallbackHandle& callback_handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FutureBackingData* backing = FindLocked(handle);
  if (backing == nullptr || callback_handle.empty()) return;
  if (backing->completion_single && backing->completion_single->Matches(callback_handle)) {
    backing->completion_single->DeleteUserData();
    backing->completion_single.reset();
    --backing->reference_count;
  }
  auto& list = backing->completion_multiple;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const auto& entry) { return entry->Matches(callback_handle); });
  if (it != list.end()) {
    (*it)->DeleteUserData();
    list.erase(it);
    --backing->reference_count;
  }
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionCallbackLambda(
    const FutureHandle& handle, std::function<void(const FutureBase&)> callback,
    bool single_completion) {
  using Function = std::function<void(const FutureBase&)>;
  if (!callback) return {};
  auto copy = std::make_unique<Function>(std::move(callback));
  return AddCompletionCallback(
      handle,
      [](const FutureBase& future, void* data) { (*static_cast<Function*>(data))(future); },
      copy.release(), [](void* data) { std::unique_ptr<Function>(static_cast<Function*>(data)); },
      single_completion);
}

void ReferenceCountedFutureImpl::RegisterFutureForCleanup(FutureBase* future) {
  future_cleanup_.Register(&future->cleanup_node_, future, CleanupFuture);
}

void ReferenceCountedFutureImpl::UnregisterFutureForCleanup(FutureBase* future) {
  future_cleanup_.Unregister(&future->cleanup_node_);
}

void ReferenceCountedFutureImpl::RegisterHandleForCleanup(FutureHandle* handle) {
  handle_cleanup_.Register(&handle->cleanup_node_, handle, [](void* object) {
    static_cast<FutureHandle*>(object)->api_ = nullptr;
  });
}

void ReferenceCountedFutureImpl::UnregisterHandleForCleanup(FutureHandle* handle) {
  handle_cleanup_.Unregister(&handle->cleanup_node_);
}

std::string CreateApiIdentifier(const char* prefix, const void* address) {
  static std::atomic<int> counter{0};
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), "%s0x%016llx_%d", prefix != nullptr ? prefix : "",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)),
                counter.fetch_add(1));
  return buffer;
}

namespace {

struct StaticFutureRegistry {
  std::mutex mutex;
  std::unordered_map<const void*, std::unique_ptr<ReferenceCountedFutureImpl>> backings;
};

// Never destroyed: its futures may outlive static destruction order.
StaticFutureRegistry& StaticRegistry() {
  static StaticFutureRegistry* registry = new StaticFutureRegistry();
  return *registry;
}

}  // namespace

ReferenceCountedFutureImpl* StaticFutureData::Get(const void* key,
                                                  std::size_t last_result_count) {
  StaticFutureRegistry& registry = StaticRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::unique_ptr<ReferenceCountedFutureImpl>& slot = registry.backings[key];
  if (!slot) slot = std::make_unique<ReferenceCountedFutureImpl>(last_result_count);
  return slot.get();
}

void StaticFutureData::Destroy(const void* key) {
  std::unique_ptr<ReferenceCountedFutureImpl> doomed;
  StaticFutureRegistry& registry = StaticRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.backings.find(key);
    if (it == registry.backings.end()) return;
    doomed = std::move(it->second);
    registry.backings.erase(it);
  }
}

}  // namespace nimbus
