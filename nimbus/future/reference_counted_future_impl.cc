// ReferenceCountedFutureImpl: records, reference counts, completion and callbacks.
#include "nimbus/future/reference_counted_future_impl.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <thread>
#include <unordered_map>

#include "nimbus/future/future_record.h"
#include "nimbus/log/log.h"

namespace nimbus {

using future_internal::CallbackEntry;
using future_internal::FinishEntry;
using future_internal::FutureRecord;

namespace future_internal {
namespace {

// A lambda entry: the entry itself is the user data.
void RunLambda(const FutureBase& future, void* entry) {
  static_cast<CallbackEntry*>(entry)->lambda(future);
}
void DropLambda(void* entry) { static_cast<CallbackEntry*>(entry)->lambda = nullptr; }

}  // namespace

void SpinLock::Wait() const {
  while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
}

CallbackEntry* CallbackEntry::New(CompletionCallback callback, void* user_data,
                                  UserDataDeleteFn user_data_delete_fn) {
  auto* entry = new CallbackEntry;
  entry->Set(callback, user_data, user_data_delete_fn);
  return entry;
}

CallbackEntry* CallbackEntry::NewLambda(std::function<void(const FutureBase&)> lambda) {
  auto* entry = new CallbackEntry;
  entry->SetLambda(std::move(lambda));
  return entry;
}

void CallbackEntry::Set(CompletionCallback new_callback, void* new_user_data,
                        UserDataDeleteFn new_user_data_delete_fn) {
  callback = new_callback;
  user_data = new_user_data;
  user_data_delete_fn = new_user_data_delete_fn;
}

void CallbackEntry::SetLambda(std::function<void(const FutureBase&)> new_lambda) {
  Set(RunLambda, this, DropLambda);
  lambda.swap(new_lambda);
}

void CallbackEntry::MoveFrom(CallbackEntry& other) {
  const bool is_lambda = other.user_data == &other;
  Set(other.callback, is_lambda ? this : other.user_data, other.user_data_delete_fn);
  lambda.swap(other.lambda);  // this one is empty: nothing to destroy
  other.Set(nullptr, nullptr, nullptr);
}

void FinishEntry(CallbackEntry* entry) {
  if (entry == nullptr) return;
  if (entry->user_data_delete_fn != nullptr) entry->user_data_delete_fn(entry->user_data);
  if (entry->storage == CallbackEntry::Storage::kHeap) {
    delete entry;
  } else {
    entry->Set(nullptr, nullptr, nullptr);
    if (entry->lambda) entry->lambda = nullptr;
    entry->next = nullptr;
  }
}

FutureRecord* FutureRecord::New(std::size_t result_size, std::size_t result_align,
                                void (*construct)(void*), void (*destroy)(void*)) {
  const std::size_t align = std::max(alignof(FutureRecord), result_align);
  const std::size_t offset = (sizeof(FutureRecord) + result_align - 1) / result_align * result_align;
  const std::size_t size = result_size == 0 ? sizeof(FutureRecord) : offset + result_size;
  const bool over_aligned = align > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  void* memory =
      over_aligned ? ::operator new(size, std::align_val_t(align)) : ::operator new(size);
  FutureRecord* record = ::new (memory) FutureRecord;
  record->over_aligned_ = over_aligned;
  record->align_ = align;
  if (result_size != 0) {
    void* storage = static_cast<char*>(memory) + offset;
    try {
      construct(storage);
    } catch (...) {
      record->Delete();
      throw;
    }
    record->result = storage;
    record->destroy_result = destroy;
  }
  return record;
}

void FutureRecord::Delete() {
  const bool over_aligned = over_aligned_;
  const std::size_t align = align_;
  this->~FutureRecord();
  if (over_aligned) {
    ::operator delete(static_cast<void*>(this), std::align_val_t(align));
  } else {
    ::operator delete(static_cast<void*>(this));
  }
}

void FutureRecord::Release(std::uint64_t units) {
  std::uint64_t current = counts.load(std::memory_order_acquire);
  for (;;) {
    if (References(current) == 1) {
      // The last reference of a live future: it is freed under its api's mutex.
      if (ReferenceCountedFutureImpl* api = owner.load(std::memory_order_acquire)) {
        api->ReleaseLast(this, units);
        return;
      }
    }
    if (Pins(current) == Pins(units)) {
      // The last pin of a freed record: no one else can touch the counts any more.
      Delete();
      return;
    }
    if (counts.compare_exchange_weak(current, current - units, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return;
    }
  }
}

void FutureRecord::Unpin(std::uint64_t pins) {
  if (Pins(counts.fetch_sub(pins * kPin, std::memory_order_acq_rel)) == pins) Delete();
}

namespace {

// The next callback to run of a complete record, under its lock: the single one, then
// the list's.
CallbackEntry* TakeNextLocked(FutureRecord* record) {
  if (!record->live) return nullptr;
  if (CallbackEntry* entry = std::exchange(record->single, nullptr)) return entry;
  CallbackEntry* entry = record->first;
  if (entry != nullptr) {
    record->first = entry->next;
    if (record->first == nullptr) record->last = nullptr;
    entry->next = nullptr;
  }
  return entry;
}

// A copy of a record's single callback that leaves its slot, to be freed without the lock.
CallbackEntry* MoveToHeap(CallbackEntry* entry) {
  if (entry == nullptr || entry->storage == CallbackEntry::Storage::kHeap) return entry;
  auto* moved = new CallbackEntry;
  moved->MoveFrom(*entry);
  return moved;
}

}  // namespace
}  // namespace future_internal

void ReferenceCountedFutureImpl::Deferred::Discard(CallbackEntry* entry) {
  if (entry == nullptr) return;
  entry->next = nullptr;
  (discard_last_ != nullptr ? discard_last_->next : discard_) = entry;
  discard_last_ = entry;
}

void ReferenceCountedFutureImpl::Deferred::Bury(FutureRecord* record) {
  record->next = nullptr;
  (buried_last_ != nullptr ? buried_last_->next : buried_) = record;
  buried_last_ = record;
}

void ReferenceCountedFutureImpl::Deferred::RunNow(ReferenceCountedFutureImpl* api,
                                                  FutureRecord* record, CallbackEntry* entry) {
  run_api_ = api;
  run_record_ = record;
  run_entry_ = entry;
}

void ReferenceCountedFutureImpl::Deferred::Run() {
  while (CallbackEntry* entry = discard_) {
    discard_ = entry->next;
    if (discard_ == nullptr) discard_last_ = nullptr;
    FinishEntry(entry);
  }
  // A freed record is left to whoever buries it: no lock is needed to empty it.
  while (FutureRecord* record = buried_) {
    buried_ = record->next;
    if (buried_ == nullptr) buried_last_ = nullptr;
    // Callbacks that never ran are dropped; their user data is still freed.
    FinishEntry(std::exchange(record->single, nullptr));
    CallbackEntry* entry = std::exchange(record->first, nullptr);
    record->last = nullptr;
    while (entry != nullptr) FinishEntry(std::exchange(entry, entry->next));
    if (auto destroy = std::exchange(record->destroy_result, nullptr)) destroy(record->result);
    record->data.reset();
    if (record->delete_when_buried) {
      record->Delete();
    } else {
      record->Unpin(1);  // the api's
    }
  }
  if (CallbackEntry* entry = std::exchange(run_entry_, nullptr)) {
    FutureRecord* record = run_record_;
    {
      const FutureBase future(record->id, record, FutureBase::CallbackView{});
      entry->Run(future);
      FinishEntry(entry);
    }
    record->Release(FutureRecord::kFuture);
    run_api_->immediate_runs_.fetch_sub(1, std::memory_order_release);  // the last use of api
  }
}

ReferenceCountedFutureImpl::ReferenceCountedFutureImpl(std::size_t last_result_count)
    : last_results_(last_result_count, nullptr),
      unknown_(FutureRecord::New(0, 1, nullptr, nullptr)) {
  unknown_->status.store(kFutureStatusInvalid, std::memory_order_relaxed);
  unknown_->owner.store(this, std::memory_order_relaxed);
  unknown_->counts.store(FutureRecord::kPin, std::memory_order_relaxed);
}

ReferenceCountedFutureImpl::~ReferenceCountedFutureImpl() {
  Deferred deferred;
  std::vector<std::uint64_t> reported;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FutureRecord*& slot : last_results_) {
      if (FutureRecord* record = std::exchange(slot, nullptr)) {
        ReleaseLocked(record, FutureRecord::kFuture, deferred);
      }
    }
    // Futures are let go silently; a future still held otherwise (by a handle, a
    // callback or ReferenceFuture) is reported. Pins count a handle twice, a future
    // once, plus the api's, so pins - 1 - references = handles - extra references.
    while (FutureRecord* record = live_) {
      bool has_callbacks;
      {
        std::lock_guard<future_internal::SpinLock> record_lock(record->lock);
        has_callbacks = record->has_callbacks();
      }
      const std::uint64_t counts = record->counts.load(std::memory_order_acquire);
      const std::int64_t handles = static_cast<std::int64_t>(FutureRecord::Pins(counts)) - 1 -
                                   static_cast<std::int64_t>(FutureRecord::References(counts)) +
                                   record->extra_references;
      if (has_callbacks || handles + record->extra_references > 0) reported.push_back(record->id);
      FreeLocked(record, deferred, false);
    }
    unknown_->owner.store(nullptr, std::memory_order_release);
  }
  for (std::uint64_t id : reported) {
    LogWarning(
        "Future with handle %d still exists though its backing API 0x%X is being deleted. "
        "Please call Future::Release() before deleting the backing API.",
        static_cast<int>(id),
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFFFFu));
  }
  deferred.Run();
  unknown_->Unpin(1);
}

FutureHandle ReferenceCountedFutureImpl::AllocWithResult(int fn_idx, std::size_t result_size,
                                                         std::size_t result_align,
                                                         void (*construct)(void*),
                                                         void (*destroy)(void*)) {
  FutureRecord* record = FutureRecord::New(result_size, result_align, construct, destroy);
  PublishRecord(record, fn_idx);
  return FutureHandle(record->id, record, FutureHandle::Adopt{});
}

FutureHandle ReferenceCountedFutureImpl::AllocInternal(int fn_idx, std::shared_ptr<void> data) {
  FutureRecord* record = FutureRecord::New(0, 1, nullptr, nullptr);
  record->result = data.get();
  record->data = std::move(data);
  PublishRecord(record, fn_idx);
  return FutureHandle(record->id, record, FutureHandle::Adopt{});
}

void ReferenceCountedFutureImpl::LinkLocked(FutureRecord* record) {
  record->owner.store(this, std::memory_order_relaxed);
  record->id = next_id_;
  next_id_ = next_id_ == std::numeric_limits<std::uint64_t>::max() ? 1 : next_id_ + 1;
  record->live = true;  // not yet reachable by anyone else: no need for its lock
  record->next = live_;
  if (live_ != nullptr) live_->prev = record;
  live_ = record;
}

void ReferenceCountedFutureImpl::PublishRecord(FutureRecord* record, int fn_idx) {
  const bool slot = fn_idx >= 0 && static_cast<std::size_t>(fn_idx) < last_results_.size();
  // The handle returned, the slot's future, and the api's pin.
  record->counts.store(
      FutureRecord::kHandle + (slot ? FutureRecord::kFuture : 0) + FutureRecord::kPin,
      std::memory_order_relaxed);
  Deferred deferred;  // frees the future the slot let go of, after the mutex
  std::lock_guard<std::mutex> lock(mutex_);
  LinkLocked(record);
  if (slot) {
    // Under the same lock, so the slot always ends up with the newest future.
    if (FutureRecord* replaced = std::exchange(last_results_[fn_idx], record)) {
      ReleaseLocked(replaced, FutureRecord::kFuture, deferred);
    }
  }
}

ReferenceCountedFutureImpl::Completion::Completion(ReferenceCountedFutureImpl* api,
                                                   const FutureHandle& handle)
    : api_(api) {
  FutureRecord* record = handle.record_;
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != api) return;
  record->lock.lock();
  if (!record->live) {
    record->lock.unlock();
    return;
  }
  if (record->status.load(std::memory_order_relaxed) != kFutureStatusPending) {
    record->lock.unlock();
    // Fatal with the default sink; otherwise the first completion stands.
    LogAssert("GetFutureStatus(handle) == kFutureStatusPending");
    return;
  }
  record_ = record;
}

ReferenceCountedFutureImpl::Completion::~Completion() {
  if (record_ != nullptr) record_->lock.unlock();
}

void* ReferenceCountedFutureImpl::Completion::result() const { return record_->result; }

void ReferenceCountedFutureImpl::Completion::Finish(int error, const char* error_msg) {
  api_->FinishComplete(std::exchange(record_, nullptr), error, error_msg);
}

void ReferenceCountedFutureImpl::Complete(const FutureHandle& handle, int error,
                                          const char* error_msg) {
  Completion completion(this, handle);
  if (completion.pending()) completion.Finish(error, error_msg);
}

CallbackEntry* ReferenceCountedFutureImpl::CompleteRecordLocked(FutureRecord* record, int error,
                                                                const char* error_msg,
                                                                bool* more) {
  record->error = error;
  if (error_msg != nullptr && *error_msg != '\0') record->error_msg = error_msg;
  CallbackEntry* first = nullptr;
  if (record->has_callbacks() || !record->proxies.empty()) {
    // Counted before the status changes, so IsSafeToDelete, seeing it complete, sees
    // the run too, until the thread running the callbacks is done with the api.
    record->counts.fetch_add(FutureRecord::kRun, std::memory_order_relaxed);
    first = future_internal::TakeNextLocked(record);
    *more = record->has_callbacks();
  }
  record->status.store(kFutureStatusComplete, std::memory_order_release);
  return first;
}

void ReferenceCountedFutureImpl::FinishComplete(FutureRecord* record, int error,
                                                const char* error_msg) {
  bool more = false;
  CallbackEntry* first = CompleteRecordLocked(record, error, error_msg, &more);
  const bool run = first != nullptr || !record->proxies.empty();
  std::vector<FutureRecord*> proxies;
  if (!record->proxies.empty()) {
    proxies = record->proxies;
    for (FutureRecord* proxy : proxies) proxy->Retain(FutureRecord::kPin);
  }
  record->lock.unlock();
  if (!run) return;  // the record's own lock was the last use of the api
  // Proxies complete (and run their callbacks) first, while the source's run is counted.
  for (FutureRecord* proxy : proxies) {
    proxy->lock.lock();
    CallbackEntry* proxy_first = nullptr;
    bool proxy_more = false;
    const bool pending =
        proxy->live && proxy->status.load(std::memory_order_relaxed) == kFutureStatusPending;
    if (pending) proxy_first = CompleteRecordLocked(proxy, error, error_msg, &proxy_more);
    proxy->lock.unlock();
    // A proxy has no proxies: a run was counted on it only with callbacks.
    if (proxy_first != nullptr) RunCallbacks(proxy, proxy_first, proxy_more);
    proxy->Unpin(1);
  }
  RunCallbacks(record, first, more);
}

void ReferenceCountedFutureImpl::RunCallbacks(FutureRecord* record, CallbackEntry* first,
                                              bool more) {
  if (first != nullptr) {
    // The run's reference keeps the record for the callbacks' view of it.
    const FutureBase future(record->id, record, FutureBase::CallbackView{});
    CallbackEntry* entry = first;
    for (;;) {
      entry->Run(future);
      FinishEntry(entry);
      // No callback can be added once complete (they run at once instead), so when
      // none was left, there is no need to look again.
      if (!more) break;
      std::lock_guard<future_internal::SpinLock> lock(record->lock);
      entry = future_internal::TakeNextLocked(record);
      more = record->has_callbacks();
      if (entry == nullptr) break;
    }
  }
  EndRun(record);
}

void ReferenceCountedFutureImpl::EndRun(FutureRecord* record) {
  std::uint64_t current = record->counts.load(std::memory_order_acquire);
  for (;;) {
    if (FutureRecord::References(current) == 1 && (current & FutureRecord::kZombie) == 0) {
      ReleaseLast(record, FutureRecord::kRun);  // the last use of the api: its unlock
      return;
    }
    if (record->counts.compare_exchange_weak(current, current - FutureRecord::kRun,
                                             std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
      break;
    }
  }
  if ((current & FutureRecord::kZombie) != 0) {
    // The future was freed while the callbacks ran: the api counted this run.
    std::lock_guard<std::mutex> lock(mutex_);
    --zombie_runs_;  // the last use of the api: the unlock
  }
  if (FutureRecord::Pins(current) == 1) record->Delete();
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCallback(FutureRecord* record,
                                                                 CallbackEntry* entry,
                                                                 bool single_completion,
                                                                 Deferred& deferred) {
  std::lock_guard<future_internal::SpinLock> lock(record->lock);
  if (!record->live) {
    deferred.Discard(entry);
    return {};
  }
  if (record->status.load(std::memory_order_relaxed) == kFutureStatusPending) {
    if (single_completion) {
      // A replaced callback in the record's slot leaves it before the new one moves in.
      deferred.Discard(future_internal::MoveToHeap(std::exchange(record->single, nullptr)));
      if (entry->storage == CallbackEntry::Storage::kCaller) {
        record->inline_single.MoveFrom(*entry);
        entry = &record->inline_single;
      }
      record->single = entry;
    } else {
      if (entry->storage != CallbackEntry::Storage::kHeap) entry = future_internal::MoveToHeap(entry);
      (record->last != nullptr ? record->last->next : record->first) = entry;
      record->last = entry;
    }
    return entry->Handle();
  }
  // Complete: it runs at once on this thread, counted until this thread is done.
  ReferenceCountedFutureImpl* api = record->owner.load(std::memory_order_relaxed);
  api->immediate_runs_.fetch_add(1, std::memory_order_relaxed);
  record->Retain(FutureRecord::kFuture);  // for the future handed to the callback
  deferred.RunNow(api, record, entry);
  return {};
}

void ReferenceCountedFutureImpl::RemoveCallback(FutureRecord* record,
                                                const CompletionCallbackHandle& callback_handle,
                                                Deferred& deferred) {
  if (callback_handle.empty()) return;
  std::lock_guard<future_internal::SpinLock> lock(record->lock);
  if (!record->live) return;
  if (record->single != nullptr && record->single->Matches(callback_handle)) {
    deferred.Discard(future_internal::MoveToHeap(std::exchange(record->single, nullptr)));
  }
  CallbackEntry* previous = nullptr;
  for (CallbackEntry* entry = record->first; entry != nullptr;
       previous = entry, entry = entry->next) {
    if (!entry->Matches(callback_handle)) continue;
    (previous != nullptr ? previous->next : record->first) = entry->next;
    if (record->last == entry) record->last = previous;
    deferred.Discard(entry);
    break;
  }
}

void ReferenceCountedFutureImpl::ReleaseLast(FutureRecord* record, std::uint64_t units) {
  Deferred deferred;
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseLocked(record, units, deferred);
}

void ReferenceCountedFutureImpl::ReleaseLocked(FutureRecord* record, std::uint64_t units,
                                               Deferred& deferred) {
  const std::uint64_t pins = FutureRecord::Pins(units);
  std::uint64_t current = record->counts.load(std::memory_order_acquire);
  if (record->live && current == units + FutureRecord::kPin) {
    // The last holder, and nothing but the api's pin besides: no one else can reach the
    // record (new holders come from holders or from under this mutex), so, as for the
    // last shared_ptr, no atomic step is needed, and no callback can be registered.
    if (!record->has_callbacks()) {
      record->counts.store(0, std::memory_order_relaxed);
      record->delete_when_buried = true;
      FreeLocked(record, deferred, true);
      return;
    }
  }
  const bool live = record->live;  // before the drop: then only a live one is surely there
  current = record->counts.fetch_sub(units, std::memory_order_acq_rel);
  if ((units & FutureRecord::kCompleting) != 0 && (current & FutureRecord::kZombie) != 0) {
    --zombie_runs_;  // a run outliving its future ends
  }
  if (pins != 0 && FutureRecord::Pins(current) == pins) {
    record->Delete();  // freed and buried before: nothing of the user's is left in it
  } else if (live && FutureRecord::References(current) == FutureRecord::References(units)) {
    // No reference left, so no callback can be registered any more (that needs one).
    std::unique_lock<future_internal::SpinLock> record_lock(record->lock);
    const bool unreferenced = !record->has_callbacks();
    record_lock.unlock();
    if (unreferenced) FreeLocked(record, deferred, false);  // the api's pin keeps it
  }
}

void ReferenceCountedFutureImpl::FreeLocked(FutureRecord* record, Deferred& deferred,
                                            bool exclusive) {
  FutureRecord* source;
  std::vector<FutureRecord*> proxies;
  {
    std::unique_lock<future_internal::SpinLock> record_lock(record->lock, std::defer_lock);
    if (!exclusive) record_lock.lock();
    record->live = false;
    // A completion still running the callbacks goes on with its pin; the api counts it
    // until it ends (see EndRun).
    std::uint64_t current = record->counts.load(std::memory_order_relaxed);
    while ((current & FutureRecord::kCompleting) != 0 &&
           !record->counts.compare_exchange_weak(current, current | FutureRecord::kZombie,
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
    }
    if ((current & FutureRecord::kCompleting) != 0) ++zombie_runs_;
    source = std::exchange(record->proxy_source, nullptr);
    proxies.swap(record->proxies);
  }
  record->owner.store(nullptr, std::memory_order_release);
  record->status.store(kFutureStatusInvalid, std::memory_order_release);
  (record->prev != nullptr ? record->prev->next : live_) = record->next;
  if (record->next != nullptr) record->next->prev = record->prev;
  record->prev = record->next = nullptr;
  if (source != nullptr) {
    std::lock_guard<future_internal::SpinLock> source_lock(source->lock);
    std::erase(source->proxies, record);
  }
  deferred.Bury(record);
  // Proxies go with their source.
  for (FutureRecord* proxy : proxies) {
    bool live;
    {
      std::lock_guard<future_internal::SpinLock> proxy_lock(proxy->lock);
      proxy->proxy_source = nullptr;
      live = proxy->live;
    }
    if (live) FreeLocked(proxy, deferred, false);
  }
}

FutureBase ReferenceCountedFutureImpl::LastResult(int fn_idx) {
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) return FutureBase();
  std::lock_guard<std::mutex> lock(mutex_);
  FutureRecord* record = last_results_[fn_idx];
  if (record == nullptr) return FutureBase();
  record->Retain(FutureRecord::kFuture);
  return FutureBase(record->id, record);
}

FutureBase ReferenceCountedFutureImpl::LastResultProxy(int fn_idx) {
  if (fn_idx < 0 || static_cast<std::size_t>(fn_idx) >= last_results_.size()) return FutureBase();
  std::lock_guard<std::mutex> lock(mutex_);
  FutureRecord* source = last_results_[fn_idx];
  if (source == nullptr) return FutureBase();
  std::unique_lock<future_internal::SpinLock> source_lock(source->lock);
  if (!source->live || source->status.load(std::memory_order_relaxed) != kFutureStatusPending) {
    source_lock.unlock();
    source->Retain(FutureRecord::kFuture);
    return FutureBase(source->id, source);
  }
  // The proxy shares the source's result storage: it is freed with its source. Live
  // before a completion of the source can see it.
  FutureRecord* proxy = FutureRecord::New(0, 1, nullptr, nullptr);
  proxy->result = source->result;
  proxy->counts.store(FutureRecord::kFuture + FutureRecord::kPin, std::memory_order_relaxed);
  proxy->proxy_source = source;
  LinkLocked(proxy);
  source->proxies.push_back(proxy);
  return FutureBase(proxy->id, proxy);
}

bool ReferenceCountedFutureImpl::IsSafeToDelete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (zombie_runs_ != 0 || immediate_runs_.load(std::memory_order_acquire) != 0) return false;
  for (const FutureRecord* record = live_; record != nullptr; record = record->next) {
    // The status first: a completion counts its run before the status changes.
    if (record->status.load(std::memory_order_acquire) == kFutureStatusPending) return false;
    if ((record->counts.load(std::memory_order_acquire) & FutureRecord::kCompleting) != 0) {
      return false;
    }
  }
  return true;
}

future_internal::FutureRecord* ReferenceCountedFutureImpl::AcquireRecord(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles are built from ids rarely (the api hands out handles): a walk will do.
  FutureRecord* record = live_;
  while (record != nullptr && record->id != id) record = record->next;
  if (record == nullptr) record = unknown_;
  record->Retain(FutureRecord::kHandle);
  return record;
}

void ReferenceCountedFutureImpl::ReferenceFuture(const FutureHandle& handle) {
  FutureRecord* record = handle.record_;
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != this) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!record->live) return;
  record->Retain(FutureRecord::kReference);
  ++record->extra_references;
}

void ReferenceCountedFutureImpl::ReleaseFuture(const FutureHandle& handle) {
  FutureRecord* record = handle.record_;
  if (record == nullptr || record->owner.load(std::memory_order_acquire) != this) return;
  bool unreferenced = false;
  {
    Deferred deferred;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!record->live) return;  // ignored like any unknown id
    if (FutureRecord::References(record->counts.load(std::memory_order_acquire)) == 0) {
      unreferenced = true;
    } else {
      --record->extra_references;
      ReleaseLocked(record, FutureRecord::kReference, deferred);
    }
  }
  if (unreferenced) LogAssert("backing->reference_count > 0");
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
  if (handle.record_ == nullptr || callback == nullptr) {
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
    return {};
  }
  Deferred deferred;
  return AddCallback(handle.record_, CallbackEntry::New(callback, user_data, user_data_delete_fn),
                     single_completion, deferred);
}

void ReferenceCountedFutureImpl::RemoveCompletionCallback(
    const FutureHandle& handle, const CompletionCallbackHandle& callback_handle) {
  if (handle.record_ == nullptr) return;
  Deferred deferred;
  RemoveCallback(handle.record_, callback_handle, deferred);
}

CompletionCallbackHandle ReferenceCountedFutureImpl::AddCompletionCallbackLambda(
    const FutureHandle& handle, std::function<void(const FutureBase&)> callback,
    bool single_completion) {
  if (!callback || handle.record_ == nullptr) return {};
  Deferred deferred;
  return AddCallback(handle.record_, CallbackEntry::NewLambda(std::move(callback)),
                     single_completion, deferred);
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
