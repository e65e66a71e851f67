// The record of one future, shared by its api, handles and futures. Internal to futures.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nimbus/future/future.h"
#include "nimbus/future/reference_counted_future_impl.h"

namespace nimbus::future_internal {

// One registered completion callback. A lambda lives in `lambda`; then `user_data`
// points at this entry (its identity for RemoveCompletionCallback).
struct CallbackEntry {
  // Where the entry lives: its own allocation; a record's slot for the single callback
  // (no allocation); or the registering caller's frame (the caller's handle is never
  // handed out, so it may move into the record's slot).
  enum class Storage : std::uint8_t { kHeap, kRecord, kCaller };

  explicit CallbackEntry(Storage where = Storage::kHeap) : storage(where) {}
  CallbackEntry(const CallbackEntry&) = delete;
  CallbackEntry& operator=(const CallbackEntry&) = delete;

  CompletionCallback callback = nullptr;
  void* user_data = nullptr;
  UserDataDeleteFn user_data_delete_fn = nullptr;
  std::function<void(const FutureBase&)> lambda;
  CallbackEntry* next = nullptr;  // the rest of a record's list, or of a discard list
  const Storage storage;

  static CallbackEntry* New(CompletionCallback callback, void* user_data,
                            UserDataDeleteFn user_data_delete_fn);
  static CallbackEntry* NewLambda(std::function<void(const FutureBase&)> lambda);
  void Set(CompletionCallback new_callback, void* new_user_data,
           UserDataDeleteFn new_user_data_delete_fn);
  void SetLambda(std::function<void(const FutureBase&)> new_lambda);
  // Moves the callback (not the storage kind) from `other`, which is left empty.
  void MoveFrom(CallbackEntry& other);

  bool Matches(const CompletionCallbackHandle& handle) const {
    return callback == handle.callback && user_data == handle.user_data &&
           user_data_delete_fn == handle.user_data_delete_fn;
  }
  CompletionCallbackHandle Handle() const { return {callback, user_data, user_data_delete_fn}; }
  void Run(const FutureBase& future) { callback(future, user_data); }
};

// Frees the entry's user data (run or not), then the entry itself, or empties it where
// it does not own its storage. Null is ignored.
void FinishEntry(CallbackEntry* entry);

// The record of one future.
//
// `counts` holds, so that taking or dropping one is a single atomic step:
//  - references (bits 32-63): every handle, future and last-result slot that refers to
//    the future, a completion while it runs the callbacks, and ReferenceFuture's. While
//    the record is live, the last one going frees the future (the api unlinks it:
//    kFutureStatusInvalid from then on) unless callbacks are still registered (those
//    are not counted, see has_callbacks).
//  - pins (bits 2-31): two for every handle, one for every future, slot and running
//    completion, and one for the api while the record is live. The last pin going
//    deletes the memory, so what a handle or future points at stays valid after the
//    future was freed or its api destroyed, even when a reference was dropped behind
//    its back (ReleaseFuture: the references may then wrap, harmlessly). Handles pin
//    twice so that, when the api is destroyed, the handles still holding a future can
//    be told from the futures (pins - 1 - references, see extra_references).
//  - kCompleting (bit 0): the completion is running the callbacks (IsSafeToDelete says
//    no while it is set); kZombie (bit 1): the future was freed meanwhile, and the api
//    counts that run until it ends.
struct FutureRecord {
  static constexpr std::uint64_t kCompleting = 1;
  static constexpr std::uint64_t kZombie = 2;
  static constexpr std::uint64_t kPin = 4;
  static constexpr std::uint64_t kReference = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kFuture = kReference | kPin;      // a future or slot
  static constexpr std::uint64_t kHandle = kReference | 2 * kPin;  // a FutureHandle
  static constexpr std::uint64_t kRun = kFuture | kCompleting;     // a running completion
  static std::uint32_t References(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts >> 32);
  }
  static std::uint32_t Pins(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts) >> 2;
  }

  // A record with room for a result of `result_size` bytes after it (none when 0),
  // constructed by `construct` and destroyed by `destroy` when the future is freed.
  static FutureRecord* New(std::size_t result_size, std::size_t result_align,
                           void (*construct)(void*), void (*destroy)(void*));

  std::atomic<std::uint64_t> counts{0};
  // Pending, then complete (stored with release once error, message and result are
  // final), or invalid once freed. Read without a lock.
  std::atomic<FutureStatus> status{kFutureStatusPending};
  // The api while the record is live (and, for the api's unknown-id record, until the
  // api is destroyed); null once freed or the api is gone.
  std::atomic<ReferenceCountedFutureImpl*> owner{nullptr};
  std::uint64_t id = 0;     // final once allocated
  void* result = nullptr;   // the result storage (final once allocated)
  int error = 0;            // final once complete
  std::string error_msg;    // final once complete

  // Guards the callbacks, proxies and completion of the record, and `live`. Taken after
  // the api's mutex, never before it; never while user code runs but the populate step
  // of Complete.
  SpinLock lock;
  // Allocated and not yet freed: set under the api's mutex and the lock, so either lock
  // is enough to read it.
  bool live = false;
  CallbackEntry* single = nullptr;       // the single callback
  CallbackEntry* first = nullptr;        // the list, run after the single one
  CallbackEntry* last = nullptr;
  FutureRecord* proxy_source = nullptr;  // for a proxy: the future it completes with
  std::vector<FutureRecord*> proxies;    // the proxies completing with this future
  CallbackEntry inline_single{CallbackEntry::Storage::kRecord};

  // Guarded by the api's mutex; once freed, left to whoever buries the record.
  FutureRecord* prev = nullptr;  // the api's list of live records; once freed,
  FutureRecord* next = nullptr;  // `next` chains the records to bury
  void (*destroy_result)(void*) = nullptr;  // for a result stored after the record
  std::shared_ptr<void> data;               // or the owner of a result stored elsewhere
  // ReferenceFuture's references less ReleaseFuture's (negative once it dropped a
  // holder's reference behind its back).
  std::int64_t extra_references = 0;
  // Freed by the release of its last holder and pin: deleted once buried.
  bool delete_when_buried = false;

  bool has_callbacks() const { return single != nullptr || first != nullptr; }

  // One more holder (`units` kFuture, kHandle or kReference). The caller holds a pin,
  // or the api's mutex on a live record.
  void Retain(std::uint64_t units) { counts.fetch_add(units, std::memory_order_relaxed); }
  // Drops one holder (kFuture or kHandle): frees the future when that was its last
  // reference (taking the api's mutex, so never under it or the record's lock), and
  // deletes the record with its last pin.
  void Release(std::uint64_t units);
  // Drops `pins` pins alone (in units of kPin); deletes the record with the last one.
  void Unpin(std::uint64_t pins);
  // Destroys and frees the record, which nothing pins any more.
  void Delete();

 private:
  FutureRecord() = default;
  ~FutureRecord() = default;
  bool over_aligned_ = false;  // allocated with an alignment above the default
  std::size_t align_ = 0;
};

// What a future reads from its record: lock-free (a complete record's fields are final).
inline FutureStatus StatusOf(const FutureRecord* record) {
  return record == nullptr ? kFutureStatusInvalid
                           : record->status.load(std::memory_order_acquire);
}
inline int ErrorOf(const FutureRecord* record) {
  const FutureStatus status = StatusOf(record);
  return status == kFutureStatusComplete ? record->error
                                         : status == kFutureStatusPending ? 0 : -1;
}
inline std::string ErrorMessageOf(const FutureRecord* record) {
  const FutureStatus status = StatusOf(record);
  return status == kFutureStatusComplete  ? record->error_msg
         : status == kFutureStatusPending ? std::string()
                                          : std::string("Invalid Future");
}
inline const void* ResultOf(const FutureRecord* record) {
  return StatusOf(record) == kFutureStatusComplete ? record->result : nullptr;
}

}  // namespace nimbus::future_internal

namespace nimbus {

// Work left over from under the locks, done by Run() (or the destructor) once none is
// held: freed records to bury (their user data, result and the api's pin), callback
// entries to free unrun, one callback to run at once on this thread. Declare it before
// the locks, so it runs after they are released.
class ReferenceCountedFutureImpl::Deferred {
 public:
  Deferred() = default;
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  ~Deferred() { Run(); }

  void Discard(future_internal::CallbackEntry* entry);
  void Bury(future_internal::FutureRecord* record);
  // `record` carries a future's reference for the callback and `api` counts the run,
  // both taken by the caller.
  void RunNow(ReferenceCountedFutureImpl* api, future_internal::FutureRecord* record,
              future_internal::CallbackEntry* entry);
  void Run();

 private:
  future_internal::CallbackEntry* discard_ = nullptr;  // chained by next, in order
  future_internal::CallbackEntry* discard_last_ = nullptr;
  future_internal::FutureRecord* buried_ = nullptr;  // chained by next, in order
  future_internal::FutureRecord* buried_last_ = nullptr;
  ReferenceCountedFutureImpl* run_api_ = nullptr;
  future_internal::FutureRecord* run_record_ = nullptr;
  future_internal::CallbackEntry* run_entry_ = nullptr;
};

}  // namespace nimbus
