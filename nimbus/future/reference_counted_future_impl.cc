// ReferenceCountedFutureImpl: records, reference counts, completion and callbacks.
#include "nimbus/future/reference_counted_future_impl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>

#include "nimbus/log/check.h"
#include "nimbus/log/log.h"

namespace nimbus {

using future_internal::CallbackEntry;
using future_internal::FutureRecord;
using future_internal::Retain;

namespace future_internal {

CallbackEntry& CallbackEntry::operator=(CallbackEntry&& other) noexcept {
  if (this != &other) {
    Reset();
    id = std::exchange(other.id, 0);
    callback_ = std::exchange(other.callback_, nullptr);
    user_data_ = std::exchange(other.user_data_, nullptr);
    delete_fn_ = std::exchange(other.delete_fn_, nullptr);
    lambda_.swap(other.lambda_);  // ours is empty after Reset
  }
  return *this;
}

void CallbackEntry::Reset() {
  if (UserDataDeleteFn delete_fn = std::exchange(delete_fn_, nullptr)) delete_fn(user_data_);
  callback_ = nullptr;
  user_data_ = nullptr;
  if (lambda_) lambda_ = nullptr;
  id = 0;
}

void CallbackEntry::Run(const FutureBase& future) {
  if (lambda_) {
    lambda_(future);
  } else if (callback_ != nullptr) {
    callback_(future, user_data_);
  }
}

void Release(const std::shared_ptr<FutureRecord>& record, bool reported) {
  if (!record->DropReference(reported)) return;
  if (ReferenceCountedFutureImpl* api = record->owner.load(std::memory_order_acquire)) {
    api->ReleaseLast(record);
  }
}

}  // namespace future_internal

namespace {

// Handles of registered callbacks, never handed out twice in a process.
std::uint64_t NextCallbackId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Under the record's mutex: stores the outcome and takes the single callback. With
// callbacks to run (or `run_anyway`), the run takes a reference, before the status
// changes, so a holder's release seen complete cannot free the record under it.
bool CompleteLocked(FutureRecord* record, int error, const char* error_msg, bool run_anyway,
                    CallbackEntry& first, bool& more) {
  record->error = error;
  if (error_msg != nullptr && *error_msg != '\0') record->error_msg = error_msg;
  first = std::move(record->single);
  more = !record->callbacks.empty();
  const bool run = run_anyway || !first.empty() || more;
  if (run) Retain(record, false);
  record->status.store(kFutureStatusComplete, std::memory_order_release);
  return run;
}

}  // namespace

// What freeing leaves over, destroyed once no lock is held (declared before the locks):
// unrun callbacks with their user data, results, and the references proxies held on
// their sources.
struct ReferenceCountedFutureImpl::Leftovers {
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    callbacks.clear();
    if (freed != nullptr) freed->DestroyResult();
    for (const std::shared_ptr<FutureRecord>& record : more_freed) record->DestroyResult();
    for (const std::shared_ptr<FutureRecord>& source : sources) {
      future_internal::Release(source, false);
    }
  }
  void Free(std::shared_ptr<FutureRecord> record) {
    (freed == nullptr ? freed : more_freed.emplace_back()) = std::move(record);
  }
  std::vector<CallbackEntry> callbacks;
  std::shared_ptr<FutureRecord> freed;  // mostly the only one
  std::vector<std::shared_ptr<FutureRecord>> more_freed;
  std::vector<std::shared_ptr<FutureRecord>> sources;
};

ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(std::size_t last_result_count)
    : last_results_(last_result_count), unknown_(std::make_shared<FutureRecord>()) {
  unknown_->status.store(kFutureStatusInvalid, std::memory_order_relaxed);
  unknown_->owner.store(this, std::memory_order_relaxed);
}

ReferenceCountedFutureImpl::~ReferenceCountedFutureImpl() {
  Leftovers leftovers;
  std::vector<std::shared_ptr<FutureRecord>> slots;
  std::vector<std::uint64_t> reported;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots.swap(last_results_);
    for (const std::shared_ptr<FutureRecord>& slot : slots) {
      if (slot != nullptr) slot->counts.fetch_sub(FutureRecord::kReference, std::memory_order_relaxed);
    }
    // Futures and slots are let go silently; a future still held otherwise (by a
    // handle, a callback or ReferenceFuture) is reported.
    for (FutureRecord* record = live_; record != nullptr; record = record->next) {
      std::lock_guard<std::mutex> record_lock(record->mutex);
      if (record->has_callbacks() ||
          FutureRecord::ReportedIn(record->counts.load(std::memory_order_relaxed)) > 0) {
        reported.push_back(record->id);
      }
    }
    while (live_ != nullptr) FreeLocked(live_, leftovers, false);
    unknown_->owner.store(nullptr, std::memory_order_release);
  }
  for (std::uint64_t id : reported) {
    LogWarning(
        "Future with handle %d still exists though its backing API 0x%X is being deleted. "
        "Please call Future::Release() before deleting the backing API.",
        static_cast<int>(id),
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFFFFu));
  }
}

FutureHandle ReferenceCountedFutureImpl::AllocInternal(int fn_idx, std::shared_ptr<void> data) {
  auto record = std::make_shared<FutureRecord>();
  record->result = data.get();
  record->data = std::move(data);
  return Publish(std::move(record), fn_idx);
}

FutureHandle ReferenceCountedFutureImpl::Publish(std::shared_ptr<FutureRecord> record,
                                                 int fn_idx) {
  const bool slot = fn_idx >= 0 && static_cast<std::size_t>(fn_idx) < last_results_.size();
  // The handle returned and the slot's future; not yet reachable by anyone else.
  record->counts.store(FutureRecord::kReportedReference + (slot ? FutureRecord::kReference : 0),
                       std::memory_order_relaxed);
  Leftovers leftovers;  // the future the slot let go of, freed after the mutex
  std::shared_ptr<FutureRecord> replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  LinkLocked(record);
  if (slot) {
    // Under the same lock, so the slot always ends up with the newest future.
    replaced = std::exchange(last_results_[fn_idx], record);
    if (replaced != nullptr && replaced->DropReference(false)) {
      FreeIfUnreferencedLocked(replaced.get(), leftovers);
    }
  }
  const std::uint64_t id = record->id;
  return FutureHandle(id, std::move(record), FutureHandle::Adopt{});
}

void ReferenceCountedFutureImpl::LinkLocked(const std::shared_ptr<FutureRecord>& record) {
  record->owner.store(this, std::memory_order_relaxed);
  record->live = true;  // not yet reachable by anyone else: no need for its mutex
  record->id = next_id_;
  next_id_ = next_id_ == std::numeric_limits<std::uint64_t>::max() ? 1 : next_id_ + 1;
  record->next = live_;
  if (live_ != nullptr) live_->prev = record.get();
  live_ = record.get();
  record->self = record;
  ++busy_;
}

ReferenceCountedFutureImpl::Completion::Completion(ReferenceCountedFutureImpl* api,
                                                   const FutureHandle& handle)
    : api_(api) {
  const std::shared_ptr<FutureRecord>& record = handle.record_;
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != api) return;
  std::unique_lock<std::mutex> lock(record->mutex);
  if (!record->live) return;
  if (record->status.load(std::memory_order_relaxed) != kFutureStatusPending) {
    lock.unlock();
    // Fatal with the default sink; otherwise the first completion stands.
    LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
    return;
  }
  record_ = &record;
  lock_ = std::move(lock);
}

void ReferenceCountedFutureImpl::Completion::Finish(int error, const char* error_msg) {
  api_->FinishComplete(*record_, std::move(lock_), error, error_msg);
}

void ReferenceCountedFutureImpl::Complete(const FutureHandle& handle, int error,
                                          const char* error_msg) {
  Completion completion(this, handle);
  if (completion.pending()) completion.Finish(error, error_msg);
}

void ReferenceCountedFutureImpl::FinishComplete(const std::shared_ptr<FutureRecord>& record,
                                                std::unique_lock<std::mutex> lock, int error,
                                                const char* error_msg) {
  std::vector<std::shared_ptr<FutureRecord>> proxies;
  for (const std::weak_ptr<FutureRecord>& weak : record->proxies) {
    if (std::shared_ptr<FutureRecord> proxy = weak.lock()) proxies.push_back(std::move(proxy));
  }
  record->proxies.clear();
  CallbackEntry first;
  bool more = false;
  const bool run = CompleteLocked(record.get(), error, error_msg, !proxies.empty(), first, more);
  lock.unlock();
  if (!run) {
    std::lock_guard<std::mutex> api_lock(mutex_);
    --busy_;
    NotifyIfIdleLocked();
    return;  // the unlock is the last use of the api
  }
  // From here the pending future's count is the run's, until EndRun.
  // Proxies complete (and run their callbacks) first, while the source's run is counted.
  for (const std::shared_ptr<FutureRecord>& proxy : proxies) {
    std::unique_lock<std::mutex> proxy_lock(proxy->mutex);
    if (!proxy->live || proxy->status.load(std::memory_order_relaxed) != kFutureStatusPending) {
      continue;
    }
    CallbackEntry proxy_first;
    bool proxy_more = false;
    const bool proxy_run =
        CompleteLocked(proxy.get(), error, error_msg, false, proxy_first, proxy_more);
    proxy_lock.unlock();
    if (proxy_run) {
      RunCallbacks(proxy, proxy_first, proxy_more);
    } else {
      std::lock_guard<std::mutex> api_lock(mutex_);
      --busy_;  // the source's run still counts: no need to notify
    }
  }
  RunCallbacks(record, first, more);
}

void ReferenceCountedFutureImpl::RunCallbacks(const std::shared_ptr<FutureRecord>& record,
                                              CallbackEntry& entry, bool more) {
  {
    // The run's reference keeps the future live for the callbacks' view of it.
    const FutureBase future(record->id, record, FutureBase::CallbackView{});
    for (;;) {
      entry.Run(future);
      entry.Reset();  // its user data goes right after it ran
      // No callback can be added once complete (they run at once instead), so when
      // none was left, there is no need to look again.
      if (!more) break;
      std::lock_guard<std::mutex> lock(record->mutex);
      if (record->callbacks.empty()) break;
      entry = std::move(record->callbacks.front());
      record->callbacks.erase(record->callbacks.begin());
      more = !record->callbacks.empty();
    }
  }
  EndRun(record);
}

void ReferenceCountedFutureImpl::EndRun(const std::shared_ptr<FutureRecord>& record) {
  Leftovers leftovers;
  std::lock_guard<std::mutex> lock(mutex_);
  if (record->DropReference(false)) {
    FreeIfUnreferencedLocked(record.get(), leftovers);
  }
  --busy_;  // with the unlock, the last use of the api
  NotifyIfIdleLocked();
}

void ReferenceCountedFutureImpl::NotifyIfIdleLocked() {
  if (busy_ == 0) idle_.notify_all();
}

std::optional<CompletionCallbackHandle> ReferenceCountedFutureImpl::AddPending(
    FutureRecord& record, CallbackEntry& entry, bool single_completion, CallbackEntry& replaced) {
  if (record.status.load(std::memory_order_acquire) != kFutureStatusPending) return std::nullopt;
  std::lock_guard<std::mutex> lock(record.mutex);
  if (!record.live) return CompletionCallbackHandle{};
  if (record.status.load(std::memory_order_relaxed) != kFutureStatusPending) return std::nullopt;
  entry.id = NextCallbackId();
  const CompletionCallbackHandle handle{entry.id};
  if (single_completion) {
    replaced = std::exchange(record.single, std::move(entry));
  } else {
    record.callbacks.push_back(std::move(entry));
  }
  return handle;
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCallback(
    const std::shared_ptr<FutureRecord>& record, CallbackEntry&& entry, bool single_completion) {
  {
    CallbackEntry replaced;  // freed without the lock, like `entry` when unused
    if (std::optional<CompletionCallbackHandle> handle =
            AddPending(*record, entry, single_completion, replaced)) {
      return *handle;
    }
  }
  // Complete: it runs at once on this thread, counted until this thread is done.
  ReferenceCountedFutureImpl* api = record->owner.load(std::memory_order_acquire);
  if (api == nullptr) return {};
  {
    std::lock_guard<std::mutex> api_lock(api->mutex_);
    std::lock_guard<std::mutex> lock(record->mutex);
    if (!record->live) return {};
    Retain(record.get(), false);  // for the future handed to the callback
    ++api->busy_;
  }
  {
    const FutureBase future(record->id, record, FutureBase::CallbackView{});
    entry.Run(future);
    entry.Reset();
  }
  api->EndRun(record);
  return {};
}

void ReferenceCountedFutureImpl::RemoveCallback(FutureRecord* record,
                                                const CompletionCallbackHandle& callback_handle) {
  if (callback_handle.empty()) return;
  CallbackEntry removed;  // freed after the unlock
  std::lock_guard<std::mutex> lock(record->mutex);
  if (!record->live) return;
  if (record->single.id == callback_handle.id) {
    removed = std::move(record->single);
    return;
  }
  auto it = std::find_if(
      record->callbacks.begin(), record->callbacks.end(),
      [&](const CallbackEntry& entry) { return entry.id == callback_handle.id; });
  if (it == record->callbacks.end()) return;
  removed = std::move(*it);
  record->callbacks.erase(it);
}

void ReferenceCountedFutureImpl::ReleaseLast(const std::shared_ptr<FutureRecord>& record) {
  Leftovers leftovers;
  std::lock_guard<std::mutex> lock(mutex_);
  FreeIfUnreferencedLocked(record.get(), leftovers);
}

void ReferenceCountedFutureImpl::FreeIfUnreferencedLocked(FutureRecord* record,
                                                          Leftovers& leftovers) {
  if (record->live) FreeLocked(record, leftovers, /*unless_held=*/true);
}

void ReferenceCountedFutureImpl::FreeLocked(FutureRecord* record, Leftovers& leftovers,
                                            bool unless_held) {
  std::vector<std::weak_ptr<FutureRecord>> proxies;
  {
    std::lock_guard<std::mutex> record_lock(record->mutex);
    // References are taken from nothing only under mutex_ (held), and a completion
    // takes its run's under the record's: so both are settled here.
    if (unless_held &&
        (record->references() > 0 || record->has_callbacks())) {
      return;  // referenced again, or held by callbacks until they run
    }
    record->live = false;
    // A completion still running callbacks keeps its count until it ends.
    if (record->status.load(std::memory_order_relaxed) == kFutureStatusPending) --busy_;
    record->owner.store(nullptr, std::memory_order_release);
    record->status.store(kFutureStatusInvalid, std::memory_order_release);
    if (!record->single.empty()) leftovers.callbacks.push_back(std::move(record->single));
    for (CallbackEntry& entry : record->callbacks) leftovers.callbacks.push_back(std::move(entry));
    record->callbacks.clear();
    if (record->source != nullptr) leftovers.sources.push_back(std::move(record->source));
    proxies.swap(record->proxies);
  }
  (record->prev != nullptr ? record->prev->next : live_) = record->next;
  if (record->next != nullptr) record->next->prev = record->prev;
  record->prev = record->next = nullptr;
  leftovers.Free(std::move(record->self));
  NotifyIfIdleLocked();
  // Proxies go with their source (which they keep referenced: only when it is freed
  // behind their back, or with the api).
  for (const std::weak_ptr<FutureRecord>& weak : proxies) {
    std::shared_ptr<FutureRecord> proxy = weak.lock();
    if (proxy != nullptr && proxy->live) FreeLocked(proxy.get(), leftovers, false);
  }
}

FutureBase ReferenceCountedFutureImpl::LastResult(int fn_idx) {
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) return FutureBase();
  std::lock_guard<std::mutex> lock(mutex_);
  const std::shared_ptr<FutureRecord>& record = last_results_[fn_idx];
  if (record == nullptr) return FutureBase();
  Retain(record.get(), false);
  return FutureBase(record->id, record);
}

FutureBase ReferenceCountedFutureImpl::LastResultProxy(int fn_idx) {
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) return FutureBase();
  std::lock_guard<std::mutex> lock(mutex_);
  const std::shared_ptr<FutureRecord>& source = last_results_[fn_idx];
  if (source == nullptr) return FutureBase();
  std::lock_guard<std::mutex> source_lock(source->mutex);
  Retain(source.get(), false);  // the future returned, or the proxy's on its source
  if (source->status.load(std::memory_order_relaxed) != kFutureStatusPending) {
    return FutureBase(source->id, source);
  }
  // Linked before a completion of the source can see it; it shares the source's result,
  // which its reference keeps.
  auto proxy = std::make_shared<FutureRecord>();
  proxy->result = source->result;
  proxy->source = source;
  proxy->counts.store(FutureRecord::kReference, std::memory_order_relaxed);
  LinkLocked(proxy);
  std::erase_if(source->proxies,
                [](const std::weak_ptr<FutureRecord>& weak) { return weak.expired(); });
  source->proxies.push_back(proxy);
  const std::uint64_t id = proxy->id;
  return FutureBase(id, std::move(proxy));
}

bool ReferenceCountedFutureImpl::IsSafeToDelete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_ == 0;
}

bool ReferenceCountedFutureImpl::WaitUntilSafeToDelete(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return busy_ == 0; });
}

int ReferenceCountedFutureImpl::BusyCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

std::shared_ptr<FutureRecord> ReferenceCountedFutureImpl::AcquireRecord(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles are built from ids rarely (the api hands out handles): a walk will do.
  FutureRecord* record = live_;
  while (record != nullptr && record->id != id) record = record->next;
  const std::shared_ptr<FutureRecord>& found = record != nullptr ? record->self : unknown_;
  Retain(found.get(), true);
  return found;
}

void ReferenceCountedFutureImpl::ReferenceFuture(const FutureHandle& handle) {
  FutureRecord* record = handle.record_.get();
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != this) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (record->live) Retain(record, true);
}

void ReferenceCountedFutureImpl::ReleaseFuture(const FutureHandle& handle) {
  FutureRecord* record = handle.record_.get();
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != this) return;
  bool unreferenced = false;
  {
    Leftovers leftovers;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!record->live) return;  // ignored like any unknown id
    if (record->references() == 0) {
      unreferenced = true;
    } else {
      if (record->DropReference(true)) {
        FreeIfUnreferencedLocked(record, leftovers);
      }
    }
  }
  NIMBUS_CHECK(!unreferenced, "backing->reference_count > 0");
}

FutureStatus ReferenceCountedFutureImpl::GetFutureStatus(const FutureHandle& handle) const {
  return future_internal::StatusOf(handle.record_.get());
}

int ReferenceCountedFutureImpl::GetFutureError(const FutureHandle& handle) const {
  return future_internal::ErrorOf(handle.record_.get());
}

std::string ReferenceCountedFutureImpl::GetFutureErrorMessage(const FutureHandle& handle) const {
  return future_internal::ErrorMessageOf(handle.record_.get());
}

const void* ReferenceCountedFutureImpl::GetFutureResult(const FutureHandle& handle) const {
  return future_internal::ResultOf(handle.record_.get());
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionCallback(
    const FutureHandle& handle, CompletionCallback callback, void* user_data,
    UserDataDeleteFn user_data_delete_fn, bool single_completion) {
  CallbackEntry entry(callback, user_data, user_data_delete_fn);  // frees user data if unused
  if (handle.record_ == nullptr || callback == nullptr) return {};
  return AddCallback(handle.record_, std::move(entry), single_completion);
}

void ReferenceCountedFutureImpl::RemoveCompletionCallback(
    const FutureHandle& handle, const CompletionCallbackHandle& callback_handle) {
  if (handle.record_ != nullptr) RemoveCallback(handle.record_.get(), callback_handle);
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionCallbackLambda(
    const FutureHandle& handle, std::function<void(const FutureBase&)> callback,
    bool single_completion) {
  if (!callback || handle.record_ == nullptr) return {};
  return AddCallback(handle.record_, CallbackEntry(std::move(callback)), single_completion);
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
