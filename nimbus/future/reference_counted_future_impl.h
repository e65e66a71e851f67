// ReferenceCountedFutureImpl: the backing store of an API object's futures.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "nimbus/future/future.h"

namespace nimbus {

namespace future_internal {
struct CallbackEntry;
}  // namespace future_internal

// Owns one record per allocated future, keeps the latest future of each operation kind
// (its last result), runs completion callbacks on the completing thread, and detaches
// every outstanding future when destroyed. Handles and futures count their references
// on the record itself (an atomic count: no lock, no registration); one mutex guards
// the callbacks, the list of live records and the slots. Thread-safe. Must not be
// destroyed while another thread uses it or one of its callbacks runs.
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
      return TypedFutureHandle<T>(AllocWithResult(fn_idx, 0, 1, nullptr, nullptr));
    } else {
      return TypedFutureHandle<T>(AllocWithResult(
          fn_idx, sizeof(T), alignof(T), [](void* storage) { ::new (storage) T(); },
          [](void* storage) { static_cast<T*>(storage)->~T(); }));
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
  // completes with it (same error, message and result).
  FutureBase LastResultProxy(int fn_idx);

  // True when no future of this api is pending and no completion or callback is in
  // progress on any thread (counted until that thread no longer uses the api). Any thread.
  bool IsSafeToDelete() const;

  // FutureApiInterface.
  void ReferenceFuture(const FutureHandle& handle) override;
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
  friend struct future_internal::FutureRecord;
  class Deferred;  // future_record.h

  // A completion in progress: from the constructor, which takes the future's lock if
  // it is live and pending (asserting, without the lock, when it is complete already),
  // to Finish, which completes it and runs the callbacks. Left early, it lets go of the
  // lock and the future stays pending.
  class Completion {
   public:
    Completion(ReferenceCountedFutureImpl* api, const FutureHandle& handle);
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion();
    bool pending() const { return record_ != nullptr; }
    void* result() const;
    void Finish(int error, const char* error_msg);

   private:
    ReferenceCountedFutureImpl* api_;
    future_internal::FutureRecord* record_ = nullptr;  // its lock held while pending
  };

  future_internal::FutureRecord* AcquireRecord(std::uint64_t id) override;
  FutureHandle AllocWithResult(int fn_idx, std::size_t result_size, std::size_t result_align,
                               void (*construct)(void*), void (*destroy)(void*));
  // Links a new record as live and, when fn_idx names a slot, puts it there, releasing
  // the slot's previous future.
  void PublishRecord(future_internal::FutureRecord* record, int fn_idx);
  void LinkLocked(future_internal::FutureRecord* record);

  // Completes `record`, whose lock the caller holds (released here), and its proxies,
  // and runs their callbacks.
  void FinishComplete(future_internal::FutureRecord* record, int error, const char* error_msg);
  // Under the record's lock: stores the outcome; with callbacks, takes the first one and
  // counts the run (a reference and kCompleting, ended by RunCallbacks).
  static future_internal::CallbackEntry* CompleteRecordLocked(
      future_internal::FutureRecord* record, int error, const char* error_msg, bool* more);
  // Runs `first` and the callbacks after it (each taken under the record's lock in
  // turn, so a callback may still remove a later one), then ends the run.
  void RunCallbacks(future_internal::FutureRecord* record, future_internal::CallbackEntry* first,
                    bool more);
  // Drops a run's reference and kCompleting (counting its end if it outlived its future).
  void EndRun(future_internal::FutureRecord* record);

  // Registers `entry` on `record` (of a future or handle holding a reference). When the
  // record is complete it is handed to `deferred` to run at once on this thread; when
  // the future is gone, to be freed. No user code runs here.
  static CompletionCallbackHandle AddCallback(future_internal::FutureRecord* record,
                                              future_internal::CallbackEntry* entry,
                                              bool single_completion, Deferred& deferred);
  static void RemoveCallback(future_internal::FutureRecord* record,
                             const CompletionCallbackHandle& callback_handle,
                             Deferred& deferred);
  // Drops a holder's `units` (FutureRecord::kFuture, kHandle, kRun or kReference) from a
  // record of this api, freeing the future when that was its last reference.
  void ReleaseLast(future_internal::FutureRecord* record, std::uint64_t units);
  void ReleaseLocked(future_internal::FutureRecord* record, std::uint64_t units,
                     Deferred& deferred);
  // Frees a live record and its proxies: unlinks them and marks them invalid; the rest
  // (user data, result, the api's pin) is left to `deferred`. `exclusive`: the caller
  // took the last reference and pin, so no one else can reach the record.
  void FreeLocked(future_internal::FutureRecord* record, Deferred& deferred, bool exclusive);

  // Lock order: a future's own lock, then mutex_, then a record's lock. No user code
  // runs under them (but populate in Complete, under the record's lock).
  mutable std::mutex mutex_;
  future_internal::FutureRecord* live_ = nullptr;  // guarded by mutex_: live records
  std::uint64_t next_id_ = 1;                       // guarded by mutex_
  // Last results: each non-null slot holds a future's reference and pin. Guarded by mutex_.
  std::vector<future_internal::FutureRecord*> last_results_;
  // Completions still running the callbacks of a future freed meanwhile (running ones
  // of live futures are marked on their records). Guarded by mutex_.
  int zombie_runs_ = 0;
  // Callbacks run at once on registration, in progress; the decrement is the running
  // thread's last use of the api.
  std::atomic<int> immediate_runs_{0};
  // What handles built from an id this api does not know refer to: never live; names
  // this api until it is destroyed.
  future_internal::FutureRecord* unknown_;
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
