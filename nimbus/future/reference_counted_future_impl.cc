// ReferenceCountedFutureImpl: records, reference counts, completion and callbacks.
#include "nimbus/future/reference_counted_future_impl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>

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

void Release(FutureRecord* record, std::uint64_t unit) {
  if (!record->Drop(unit)) return;
  // The last holder: nothing but its api reaches it now.
  if (ReferenceCountedFutureImpl* api = record->owner.load(std::memory_order_acquire)) {
    api->ReleaseLast(record);
  } else {
    std::unique_ptr<FutureRecord> owned(record);
  }
}

}  // namespace future_internal

namespace {

// Handles of registered callbacks, never handed out twice in a process: each thread
// takes a block of them at a time.
std::uint64_t NextCallbackId() {
  constexpr std::uint64_t kBlock = 1 << 16;
  static std::atomic<std::uint64_t> next_block{1};
  thread_local std::uint64_t next = 0;
  thread_local std::uint64_t end = 0;
  if (next == end) {
    next = next_block.fetch_add(kBlock, std::memory_order_relaxed);
    end = next + kBlock;
  }
  return next++;
}

// Under the record's mutex: stores the outcome and takes the single callback; the
// callbacks' reference passes to their run. True when there are callbacks to run.
bool CompleteLocked(FutureRecord* record, int error, const char* error_msg, CallbackEntry& first,
                    bool& more) {
  record->error = error;
  if (error_msg != nullptr && *error_msg != '\0') record->error_msg = error_msg;
  first = std::move(record->single);
  more = !record->callbacks.empty();
  record->status.store(kFutureStatusComplete, std::memory_order_release);
  return !first.empty() || more;
}

}  // namespace

// What freeing leaves over, destroyed once no lock is held (declared before the locks):
// unrun callbacks with their user data, results of futures freed while held, and the
// records no holder is left for.
struct ReferenceCountedFutureImpl::Leftovers {
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    callbacks.clear();
    for (FutureRecord* record : results) record->DestroyResult();
    for (FutureRecord* record : held) future_internal::Release(record, FutureRecord::kHolder);
    deleted.reset();
    more_deleted.clear();
  }
  void Delete(FutureRecord* record) {
    (deleted == nullptr ? deleted : more_deleted.emplace_back()).reset(record);
  }
  std::vector<CallbackEntry> callbacks;
  std::vector<FutureRecord*> results;  // freed, still held: their results go now
  std::vector<FutureRecord*> held;     // freed, with a reference of ours to drop (after)
  std::unique_ptr<FutureRecord> deleted;  // mostly the only one
  std::vector<std::unique_ptr<FutureRecord>> more_deleted;
};

ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(std::size_t last_result_count)
    : last_results_(last_result_count, nullptr),
      unknown_(std::make_unique<FutureRecord>().release()) {
  unknown_->status.store(kFutureStatusInvalid, std::memory_order_relaxed);
  unknown_->owner.store(this, std::memory_order_relaxed);
  unknown_->counts.store(FutureRecord::kHolder, std::memory_order_relaxed);  // ours
}

ReferenceCountedFutureImpl::~ReferenceCountedFutureImpl() {
  Leftovers leftovers;
  std::vector<std::uint64_t> reported;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FutureRecord*& slot : last_results_) {
      if (slot != nullptr) DropLocked(std::exchange(slot, nullptr), FutureRecord::kHolder, leftovers);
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
    leftovers.held.push_back(unknown_);  // our own reference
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
  auto record = std::make_unique<FutureRecord>();
  record->result = data.get();
  record->data = std::move(data);
  return Publish(std::move(record), fn_idx);
}

FutureHandle ReferenceCountedFutureImpl::Publish(std::unique_ptr<FutureRecord> owned, int fn_idx) {
  const bool slot = fn_idx >= 0 && static_cast<std::size_t>(fn_idx) < last_results_.size();
  FutureRecord* record = owned.release();
  // The handle returned and the slot's future; not yet reachable by anyone else.
  record->counts.store(FutureRecord::kHandle + (slot ? FutureRecord::kHolder : 0),
                       std::memory_order_relaxed);
  Leftovers leftovers;  // the future the slot let go of, deleted after the mutex
  std::lock_guard<std::mutex> lock(mutex_);
  LinkLocked(record);
  if (slot) {
    // Under the same lock, so the slot always ends up with the newest future.
    if (FutureRecord* replaced = std::exchange(last_results_[fn_idx], record)) {
      DropLocked(replaced, FutureRecord::kHolder, leftovers);
    }
  }
  return FutureHandle(record->id, record, FutureHandle::Adopt{});
}

void ReferenceCountedFutureImpl::LinkLocked(FutureRecord* record) {
  record->owner.store(this, std::memory_order_relaxed);
  record->id = next_id_;
  next_id_ = next_id_ == std::numeric_limits<std::uint64_t>::max() ? 1 : next_id_ + 1;
  record->next = live_;
  if (live_ != nullptr) live_->prev = record;
  live_ = record;
  ++busy_;
}

ReferenceCountedFutureImpl::Completion::Completion(ReferenceCountedFutureImpl* api,
                                                   const FutureHandle& handle)
    : api_(api) {
  FutureRecord* record = handle.record_;
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != api) return;
  std::unique_lock<std::mutex> lock(record->mutex);
  const FutureStatus status = record->status.load(std::memory_order_relaxed);
  if (status == kFutureStatusInvalid) return;  // freed, or an unknown id
  if (status != kFutureStatusPending) {
    lock.unlock();
    // Fatal with the default sink; otherwise the first completion stands.
    LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
    return;
  }
  record_ = record;
  lock_ = std::move(lock);
}

void ReferenceCountedFutureImpl::Completion::Finish(int error, const char* error_msg) {
  api_->FinishComplete(record_, std::move(lock_), error, error_msg);
}

void ReferenceCountedFutureImpl::Complete(const FutureHandle& handle, int error,
                                          const char* error_msg) {
  Completion completion(this, handle);
  if (completion.pending()) completion.Finish(error, error_msg);
}

namespace {

// A completed proxy whose callbacks are still to run (holding their reference).
struct ProxyRun {
  FutureRecord* proxy;
  CallbackEntry first;
  bool more;
};

}  // namespace

void ReferenceCountedFutureImpl::FinishComplete(FutureRecord* record,
                                                std::unique_lock<std::mutex> lock, int error,
                                                const char* error_msg) {
  // Proxies complete with their source, in the same critical section: a proxy still
  // listed is not yet freed (freeing unlists it under this mutex), and one with
  // callbacks is held by them.
  std::vector<ProxyRun> proxy_runs;
  int completed = 1;
  for (FutureRecord* proxy : record->proxies) {
    std::lock_guard<std::mutex> proxy_lock(proxy->mutex);
    if (proxy->status.load(std::memory_order_relaxed) != kFutureStatusPending) continue;
    ++completed;
    ProxyRun run{proxy, {}, false};
    if (CompleteLocked(proxy, error, error_msg, run.first, run.more)) {
      proxy_runs.push_back(std::move(run));
    }
  }
  CallbackEntry first;
  bool more = false;
  const bool run = CompleteLocked(record, error, error_msg, first, more);
  lock.unlock();
  // Proxies run their callbacks first, while the source's completion is counted.
  for (ProxyRun& proxy_run : proxy_runs) RunCallbacks(proxy_run.proxy, proxy_run.first, proxy_run.more);
  if (run) RunCallbacks(record, first, more);
  // One critical section ends it all: the runs' references and the busy counts.
  Leftovers leftovers;
  std::lock_guard<std::mutex> api_lock(mutex_);
  for (ProxyRun& proxy_run : proxy_runs) DropLocked(proxy_run.proxy, FutureRecord::kHolder, leftovers);
  if (run) DropLocked(record, FutureRecord::kHolder, leftovers);
  busy_ -= completed;
  NotifyIfIdleLocked();  // with the unlock, the last use of the api
}

void ReferenceCountedFutureImpl::RunCallbacks(FutureRecord* record, CallbackEntry& entry,
                                              bool more) {
  // The run's reference keeps the record for the callbacks' view of it.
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

void ReferenceCountedFutureImpl::NotifyIfIdleLocked() {
  if (busy_ == 0) idle_.notify_all();
}

std::optional<CompletionCallbackHandle> ReferenceCountedFutureImpl::AddPending(
    FutureRecord* record, CallbackEntry& entry, bool single_completion, CallbackEntry& replaced) {
  std::lock_guard<std::mutex> lock(record->mutex);
  const FutureStatus status = record->status.load(std::memory_order_relaxed);
  if (status == kFutureStatusInvalid) return CompletionCallbackHandle{};
  if (status != kFutureStatusPending) return std::nullopt;
  // The first callback takes the callbacks' reference (our caller holds one meanwhile).
  if (!record->has_callbacks()) Retain(record, FutureRecord::kHolder);
  entry.id = NextCallbackId();
  const CompletionCallbackHandle handle{entry.id};
  if (single_completion) {
    if (!record->single.empty()) replaced = std::move(record->single);
    record->single = std::move(entry);
  } else {
    record->callbacks.push_back(std::move(entry));
  }
  return handle;
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCallback(FutureRecord* record,
                                                                 CallbackEntry&& entry,
                                                                 bool single_completion) {
  {
    CallbackEntry replaced;  // freed without the lock, like `entry` when unused
    if (std::optional<CompletionCallbackHandle> handle =
            AddPending(record, entry, single_completion, replaced)) {
      return *handle;
    }
  }
  Retain(record, FutureRecord::kHolder);  // the caller's reference keeps it meanwhile
  return RunAtOnce(record, entry);
}

CompletionCallbackHandle ReferenceCountedFutureImpl::RunAtOnce(FutureRecord* record,
                                                               CallbackEntry& entry) {
  ReferenceCountedFutureImpl* api = record->owner.load(std::memory_order_acquire);
  if (api == nullptr) {
    future_internal::Release(record, FutureRecord::kHolder);
    return {};
  }
  {
    std::unique_lock<std::mutex> api_lock(api->mutex_);
    if (record->status.load(std::memory_order_relaxed) == kFutureStatusInvalid) {
      api_lock.unlock();
      future_internal::Release(record, FutureRecord::kHolder);  // not the last: ours is held
      return {};
    }
    ++api->busy_;  // counted until this thread is done
  }
  {
    const FutureBase future(record->id, record, FutureBase::CallbackView{});
    entry.Run(future);
    entry.Reset();
  }
  Leftovers leftovers;
  std::lock_guard<std::mutex> api_lock(api->mutex_);
  api->DropLocked(record, FutureRecord::kHolder, leftovers);
  --api->busy_;  // with the unlock, the last use of the api
  api->NotifyIfIdleLocked();
  return {};
}

void ReferenceCountedFutureImpl::RemoveCallback(FutureRecord* record,
                                                const CompletionCallbackHandle& callback_handle) {
  if (callback_handle.empty()) return;
  CallbackEntry removed;  // freed after the unlock
  bool last = false;      // the callbacks' reference to give back
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    if (record->single.id == callback_handle.id) {
      removed = std::move(record->single);
    } else {
      auto it = std::find_if(
          record->callbacks.begin(), record->callbacks.end(),
          [&](const CallbackEntry& entry) { return entry.id == callback_handle.id; });
      if (it == record->callbacks.end()) return;
      removed = std::move(*it);
      record->callbacks.erase(it);
    }
    // Once complete the reference is the run's, which gives it back itself.
    last = !record->has_callbacks() &&
           record->status.load(std::memory_order_relaxed) == kFutureStatusPending;
  }
  // Never the last reference: our caller holds one.
  if (last) future_internal::Release(record, FutureRecord::kHolder);
}

void ReferenceCountedFutureImpl::ReleaseLast(FutureRecord* record) {
  Leftovers leftovers;
  std::lock_guard<std::mutex> lock(mutex_);
  if (record->status.load(std::memory_order_relaxed) != kFutureStatusInvalid) {
    FreeLocked(record, leftovers, /*exclusive=*/true);
  }
  leftovers.Delete(record);
}

void ReferenceCountedFutureImpl::DropLocked(FutureRecord* record, std::uint64_t unit,
                                            Leftovers& leftovers) {
  if (!record->Drop(unit)) return;
  if (record->owner.load(std::memory_order_relaxed) == this &&
      record->status.load(std::memory_order_relaxed) != kFutureStatusInvalid) {
    FreeLocked(record, leftovers, /*exclusive=*/true);
  }
  leftovers.Delete(record);
}

void ReferenceCountedFutureImpl::FreeLocked(FutureRecord* record, Leftovers& leftovers,
                                            bool exclusive) {
  // A proxy leaves its source's list first, under the source's mutex (taken before
  // its own), so the source's completion no longer reaches it.
  FutureRecord* source = std::exchange(record->source, nullptr);
  if (source != nullptr) {
    std::lock_guard<std::mutex> source_lock(source->mutex);
    std::erase(source->proxies, record);
  }
  std::vector<FutureRecord*> proxies;
  {
    std::unique_lock<std::mutex> record_lock(record->mutex, std::defer_lock);
    if (!exclusive) record_lock.lock();
    // A completion still running callbacks keeps its count until it ends, and the
    // callbacks' reference, which became its run's.
    const bool pending =
        record->status.load(std::memory_order_relaxed) == kFutureStatusPending;
    if (pending) --busy_;
    record->owner.store(nullptr, std::memory_order_release);
    record->status.store(kFutureStatusInvalid, std::memory_order_release);
    if (record->has_callbacks()) {
      if (!record->single.empty()) leftovers.callbacks.push_back(std::move(record->single));
      for (CallbackEntry& entry : record->callbacks) leftovers.callbacks.push_back(std::move(entry));
      record->callbacks.clear();
      if (pending) leftovers.held.push_back(record);
    }
    proxies.swap(record->proxies);
    // Its result goes with it, though holders keep the record (a reference of ours
    // meanwhile). One with no holder left is its last holder's to delete.
    if (!exclusive && record->holders() > 0) {
      Retain(record, FutureRecord::kHolder);
      leftovers.results.push_back(record);
      leftovers.held.push_back(record);
    }
  }
  (record->prev != nullptr ? record->prev->next : live_) = record->next;
  if (record->next != nullptr) record->next->prev = record->prev;
  record->prev = record->next = nullptr;
  if (source != nullptr) DropLocked(source, FutureRecord::kHolder, leftovers);
  // Proxies go with their source (which they hold: only when it is freed behind their
  // back, or with the api); their references on it are ours to drop now.
  for (FutureRecord* proxy : proxies) {
    proxy->source = nullptr;
    leftovers.held.push_back(record);
    // One whose last holder is gone is freed by that holder (under mutex_, after us).
    if (proxy->holders() > 0) FreeLocked(proxy, leftovers, false);
  }
  NotifyIfIdleLocked();
}

FutureBase ReferenceCountedFutureImpl::LastResult(int fn_idx) {
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) return FutureBase();
  std::lock_guard<std::mutex> lock(mutex_);
  FutureRecord* record = last_results_[fn_idx];
  if (record == nullptr) return FutureBase();
  Retain(record, FutureRecord::kHolder);  // the slot holds it meanwhile
  return FutureBase(record->id, record);
}

FutureBase ReferenceCountedFutureImpl::LastResultProxy(int fn_idx) {
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) return FutureBase();
  std::lock_guard<std::mutex> lock(mutex_);
  FutureRecord* source = last_results_[fn_idx];
  if (source == nullptr) return FutureBase();
  std::lock_guard<std::mutex> source_lock(source->mutex);
  Retain(source, FutureRecord::kHolder);  // the future returned, or the proxy's on its source
  if (source->status.load(std::memory_order_relaxed) != kFutureStatusPending) {
    return FutureBase(source->id, source);
  }
  // Linked before a completion of the source can see it; it shares the source's result,
  // which its reference keeps.
  FutureRecord* proxy = std::make_unique<FutureRecord>().release();
  proxy->result = source->result;
  proxy->source = source;
  proxy->counts.store(FutureRecord::kHolder, std::memory_order_relaxed);
  LinkLocked(proxy);
  source->proxies.push_back(proxy);
  return FutureBase(proxy->id, proxy);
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

FutureRecord* ReferenceCountedFutureImpl::AcquireRecord(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles are built from ids rarely (the api hands out handles): a walk will do. One
  // whose last holder is gone is being freed: it is taken no reference from nothing.
  FutureRecord* record = live_;
  while (record != nullptr && (record->id != id || record->holders() == 0)) record = record->next;
  FutureRecord* found = record != nullptr ? record : unknown_;
  Retain(found, FutureRecord::kHandle);
  return found;
}

void ReferenceCountedFutureImpl::ReferenceFuture(const FutureHandle& handle) {
  FutureRecord* record = handle.record_;
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != this) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (record->status.load(std::memory_order_relaxed) == kFutureStatusInvalid) return;
  Retain(record, FutureRecord::kHandle);  // the handle holds it meanwhile
  ++record->referenced;
}

void ReferenceCountedFutureImpl::ReleaseFuture(const FutureHandle& handle) {
  FutureRecord* record = handle.record_;
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != this) return;
  Leftovers leftovers;
  std::lock_guard<std::mutex> lock(mutex_);
  if (record->status.load(std::memory_order_relaxed) == kFutureStatusInvalid) {
    return;  // ignored like any unknown id
  }
  if (record->referenced > 0) {
    --record->referenced;
    DropLocked(record, FutureRecord::kHandle, leftovers);  // never the last: the handle's
  } else {
    FreeLocked(record, leftovers, false);
  }
}

FutureStatus ReferenceCountedFutureImpl::GetFutureStatus(const FutureHandle& handle) const {
  return future_internal::StatusOf(handle.record_);
}

int ReferenceCountedFutureImpl::GetFutureError(const FutureHandle& handle) const {
  return future_internal::ErrorOf(handle.record_);
}

std::string ReferenceCountedFutureImpl::GetFutureErrorMessage(const FutureHandle& handle) const {
  return future_internal::ErrorMessageOf(handle.record_);
}

const void* ReferenceCountedFutureImpl::GetFutureResult(const FutureHandle& handle) const {
  return future_internal::ResultOf(handle.record_);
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
  if (handle.record_ != nullptr) RemoveCallback(handle.record_, callback_handle);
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
