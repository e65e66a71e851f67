// ReferenceCountedFutureImpl: the backing store of an API object's futures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "nimbus/future/future.h"
#include "nimbus/future/future_record.h"

namespace nimbus {

// Owns one record per allocated future, keeps the latest future of each operation kind
// (its last result), runs completion callbacks on the completing thread, and detaches
// every outstanding future when destroyed. Handles and futures count their references
// on the record itself (no lock, no registration); each record's mutex guards its
// callbacks and completion, the api's mutex the list of live records, the slots and
// what IsSafeToDelete counts. Thread-safe. Must not be destroyed while another thread
// uses it or one of its callbacks runs.
class ReferenceCountedFutureImpl : public FutureApiInterface {
 public:
  explicit ReferenceCountedFutureImpl(std::size_t last_result_count);
  ReferenceCountedFutureImpl(const ReferenceCountedFutureImpl&) = delete;
  ReferenceCountedFutureImpl& operator=(const ReferenceCountedFutureImpl&) = delete;
  // Releases the last results, detaches every future and handle, and frees (with a
  // warning each) futures that handles, callbacks or ReferenceFuture still hold.
  ~ReferenceCountedFutureImpl() override;

  // Allocates a pending future whose result is a default-constructed T (none for void),
  // stored with the future's record, and, for 0 <= fn_idx < last_result_count, records
  // it as that kind's last result.
  template <typename T>
  TypedFutureHandle<T> Alloc(int fn_idx) {
    if constexpr (std::is_void_v<T>) {
      return TypedFutureHandle<T>(Publish(std::make_unique<future_internal::FutureRecord>(), fn_idx));
    } else {
      return TypedFutureHandle<T>(
          Publish(std::make_unique<future_internal::TypedRecord<T>>(), fn_idx));
    }
  }
  // The same with a result held by `data` (null: none).
  FutureHandle AllocInternal(int fn_idx, std::shared_ptr<void> data);

  // A typed future for a handle of this api.
  template <typename T>
  Future<T> MakeFuture(const TypedFutureHandle<T>& handle) {
    return Future<T>(this, handle.get());
  }

  // Completes a pending future without touching its result, then runs its callbacks on
  // this thread. Unknown handles are ignored; completing twice is an assertion.
  void Complete(const FutureHandle& handle, int error, const char* error_msg);
  template <typename T>
  void Complete(const TypedFutureHandle<T>& handle, int error, const char* error_msg) {
    Complete(handle.get(), error, error_msg);
  }
  // Stores `result`, then completes.
  template <typename T>
  void CompleteWithResult(const TypedFutureHandle<T>& handle, int error, const char* error_msg,
                          const T& result) {
    Complete(handle, error, error_msg, [&result](T* data) { *data = result; });
  }
  // Calls `populate(T*)` on the result under the future's own lock (so it must not call
  // into this api), then completes.
  template <typename T, typename F>
  void Complete(const TypedFutureHandle<T>& handle, int error, const char* error_msg,
                F&& populate) {
    Completion completion(this, handle.get());
    if (!completion.pending()) return;
    if constexpr (!std::is_void_v<T>) {
      if (completion.result() != nullptr) populate(static_cast<T*>(completion.result()));
    }
    completion.Finish(error, error_msg);
  }

  // The latest future of kind `fn_idx` (invalid if none or out of range).
  FutureBase LastResult(int fn_idx);
  // Like LastResult, but while that future is pending returns a new future that
  // completes with it (same error, message and result) and keeps it alive meanwhile.
  FutureBase LastResultProxy(int fn_idx);

  // True when no future of this api is pending and no completion or callback is in
  // progress on any thread (counted until that thread no longer uses the api). Any thread.
  bool IsSafeToDelete() const;
  // Blocks until IsSafeToDelete or `timeout` has passed; returns IsSafeToDelete. Any
  // thread but one completing a future of this api.
  bool WaitUntilSafeToDelete(std::chrono::milliseconds timeout) const;
  // How many futures are pending or still running their callbacks, and callbacks run at
  // once in progress: for a caller that gave up waiting and says what it waited for.
  int BusyCount() const;

  // FutureApiInterface.
  void ReferenceFuture(const FutureHandle& handle) override;
  // Drops a reference ReferenceFuture took. With none of those left it drops what holds
  // the future itself: the future is freed at once, and its handles and futures report
  // it invalid from then on (releasing the handle's own reference behind its back).
  void ReleaseFuture(const FutureHandle& handle) override;
  FutureStatus GetFutureStatus(const FutureHandle& handle) const override;
  int GetFutureError(const FutureHandle& handle) const override;
  std::string GetFutureErrorMessage(const FutureHandle& handle) const override;
  const void* GetFutureResult(const FutureHandle& handle) const override;
  CompletionCallbackHandle AddCompletionCallback(const FutureHandle& handle,
                                                 CompletionCallback callback, void* user_data,
                                                 UserDataDeleteFn user_data_delete_fn,
                                                 bool single_completion) override;
  void RemoveCompletionCallback(const FutureHandle& handle,
                                const CompletionCallbackHandle& callback_handle) override;
  CompletionCallbackHandle AddCompletionCallbackLambda(
      const FutureHandle& handle, std::function<void(const FutureBase&)> callback,
      bool single_completion) override;

 private:
  friend class FutureBase;
  friend void future_internal::Release(future_internal::FutureRecord*, std::uint64_t);
  struct Leftovers;  // what freeing leaves to destroy once no lock is held

  // A completion in progress: from the constructor, which takes the future's mutex if
  // it is live and pending (asserting, without the mutex, when it is complete already),
  // to Finish, which completes it and runs the callbacks. Left early, it lets go of the
  // mutex and the future stays pending.
  class Completion {
   public:
    Completion(ReferenceCountedFutureImpl* api, const FutureHandle& handle);
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    bool pending() const { return lock_.owns_lock(); }
    void* result() const { return record_->result; }
    void Finish(int error, const char* error_msg);

   private:
    ReferenceCountedFutureImpl* api_;
    future_internal::FutureRecord* record_ = nullptr;  // held by the caller's handle
    std::unique_lock<std::mutex> lock_;                // the record's, while pending
  };

  future_internal::FutureRecord* AcquireRecord(std::uint64_t id) override;
  // Links a new record as live, pending, with the returned handle's reference and,
  // when fn_idx names a slot, puts it there, releasing the slot's previous future.
  FutureHandle Publish(std::unique_ptr<future_internal::FutureRecord> record, int fn_idx);
  // Gives a new record its id and makes it live and pending.
  void LinkLocked(future_internal::FutureRecord* record);

  // Completes `record` (its mutex held by `lock`, released here) and its proxies, runs
  // their callbacks on this thread and ends the completion.
  void FinishComplete(future_internal::FutureRecord* record, std::unique_lock<std::mutex> lock,
                      int error, const char* error_msg);
  // Runs `first`, then the list's callbacks, each taken under the record's mutex in
  // turn (so a callback may still remove a later one).
  static void RunCallbacks(future_internal::FutureRecord* record,
                           future_internal::CallbackEntry& first, bool more);
  void NotifyIfIdleLocked();

  // Registers `entry` on `record` (of a future or handle holding a reference) if it is
  // pending, leaving a replaced single callback in `replaced` for the caller to free once
  // no lock is held; an empty handle when it was freed (`entry` stays unused); none when
  // it is complete. Takes the record's mutex only.
  static std::optional<CompletionCallbackHandle> AddPending(future_internal::FutureRecord* record,
                                                            future_internal::CallbackEntry& entry,
                                                            bool single_completion,
                                                            future_internal::CallbackEntry& replaced);
  // Registers `entry` on `record` (of a future or handle holding a reference). When the
  // record is complete the entry runs at once on this thread.
  static CompletionCallbackHandle AddCallback(future_internal::FutureRecord* record,
                                              future_internal::CallbackEntry&& entry,
                                              bool single_completion);
  // Runs `entry` at once for complete `record`, on whose count the caller took one more
  // reference for it (dropped here), counted as busy until this thread is done.
  static CompletionCallbackHandle RunAtOnce(future_internal::FutureRecord* record,
                                            future_internal::CallbackEntry& entry);
  static void RemoveCallback(future_internal::FutureRecord* record,
                             const CompletionCallbackHandle& callback_handle);

  // The last reference of `record` (still of this api) went: frees and deletes it.
  void ReleaseLast(future_internal::FutureRecord* record);
  // Drops one reference (`unit`) of `record`; the last one frees it and hands it to
  // `leftovers` for deletion.
  void DropLocked(future_internal::FutureRecord* record, std::uint64_t unit, Leftovers& leftovers);
  // Frees a live record and its proxies: unlinks them and marks them invalid; user
  // data, results and references they held go to `leftovers`. `exclusive`: no holder is
  // left, so no other thread can reach it (its mutex is not taken).
  void FreeLocked(future_internal::FutureRecord* record, Leftovers& leftovers, bool exclusive);

  // Lock order: a future's own mutex alone; the api's mutex, then a record's mutex. No
  // user code runs under them (but populate in Complete, under the record's mutex).
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;           // IsSafeToDelete became true
  future_internal::FutureRecord* live_ = nullptr;  // guarded by mutex_: live records
  std::uint64_t next_id_ = 1;                       // guarded by mutex_
  // Last results: each non-null slot holds a future's reference. Guarded by mutex_.
  std::vector<future_internal::FutureRecord*> last_results_;
  // Guarded by mutex_: live futures not yet complete, completions still running their
  // callbacks (a pending future's count passes to its completion's run) and callbacks
  // run at once on registration. The decrement is the running thread's last use of the api.
  int busy_ = 0;
  // What handles built from an id this api does not know refer to: never live; names
  // this api until it is destroyed, which drops the api's own reference on it.
  future_internal::FutureRecord* const unknown_;
};

// "<prefix>0x<address as 16 hex digits>_<n>", n counting calls process-wide from 0.
std::string CreateApiIdentifier(const char* prefix, const void* address);

// Process-wide backings keyed by an address, for futures of static operations.
class StaticFutureData {
 public:
  // The backing for `key`, created with `last_result_count` slots on first use. It
  // stays valid until Destroy(key). Any thread.
  static ReferenceCountedFutureImpl* Get(const void* key, std::size_t last_result_count);
  // Deletes the backing for `key`, if any.
  static void Destroy(const void* key);
};

}  // namespace nimbus
