// ReferenceCountedFutureImpl: the backing store of an API object's futures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "nimbus/future/cleanup_registry.h"
#include "nimbus/future/future.h"

namespace nimbus {

struct FutureBackingData;

// Owns one record per allocated future, counts the references of handles, futures and
// callbacks, keeps the latest future of each operation kind (its last result), runs
// completion callbacks on the completing thread, and detaches every outstanding future
// when destroyed. Thread-safe; one recursive mutex guards all records. Must not be
// destroyed while another thread uses it or one of its callbacks runs.
class ReferenceCountedFutureImpl : public FutureApiInterface {
 public:
  explicit ReferenceCountedFutureImpl(std::size_t last_result_count);
  ReferenceCountedFutureImpl(const ReferenceCountedFutureImpl&) = delete;
  ReferenceCountedFutureImpl& operator=(const ReferenceCountedFutureImpl&) = delete;
  // Releases the last results, detaches every future and handle, and frees (with a
  // warning each) backings that callers still hold.
  ~ReferenceCountedFutureImpl() override;

  // Allocates a pending future whose result is a default-constructed T (none for void)
  // and, for 0 <= fn_idx < last_result_count, records it as that kind's last result.
  template <typename T>
  TypedFutureHandle<T> Alloc(int fn_idx) {
    std::shared_ptr<void> data;
    if constexpr (!std::is_void_v<T>) data = std::make_shared<T>();
    return TypedFutureHandle<T>(AllocInternal(fn_idx, std::move(data)));
  }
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
  // Calls `populate(T*)` on the result under the api mutex, then completes.
  template <typename T, typename F>
  void Complete(const TypedFutureHandle<T>& handle, int error, const char* error_msg,
                F&& populate) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    void* data = nullptr;
    if (!BeginCompleteLocked(handle.get(), &data)) return;
    if constexpr (!std::is_void_v<T>) {
      if (data != nullptr) populate(static_cast<T*>(data));
    }
    FinishCompleteLocked(lock, handle.get(), error, error_msg);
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
  void RegisterFutureForCleanup(FutureBase* future) override;
  void UnregisterFutureForCleanup(FutureBase* future) override;
  void RegisterHandleForCleanup(FutureHandle* handle) override;
  void UnregisterHandleForCleanup(FutureHandle* handle) override;

 private:
  FutureHandle AllocRecord(std::shared_ptr<void> data);
  FutureBackingData* FindLocked(const FutureHandle& handle) const;
  // Checks the future is pending (asserting otherwise) and yields its result storage.
  bool BeginCompleteLocked(const FutureHandle& handle, void** data);
  void FinishCompleteLocked(std::unique_lock<std::recursive_mutex>& lock,
                            const FutureHandle& handle, int error, const char* error_msg);
  void CompleteBackingLocked(FutureBackingData* backing, int error, const char* error_msg);
  // Runs and frees the single callback, then the list; returns with the mutex released.
  void RunCallbacksLocked(std::unique_lock<std::recursive_mutex>& lock,
                          const FutureHandle& handle);
  // Erases the record and frees it: leftover callbacks are dropped unrun (their user
  // data deleted), proxies of it are invalidated.
  void FreeBackingLocked(std::uint64_t id);

  // Lock order: slots_mutex_, then a future's own mutex, then mutex_, then the
  // cleanup registries. mutex_ is never held while taking a future's mutex.
  std::mutex slots_mutex_;
  mutable std::recursive_mutex mutex_;
  std::unordered_map<std::uint64_t, std::unique_ptr<FutureBackingData>> backings_;
  std::uint64_t next_id_ = 1;
  std::vector<FutureBase> last_results_;  // guarded by slots_mutex_
  // Completions and callback runs in progress: from the moment a future is complete
  // or a callback is taken, until the thread running them no longer uses the api.
  int running_callbacks_ = 0;
  CleanupRegistry future_cleanup_;
  CleanupRegistry handle_cleanup_;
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
