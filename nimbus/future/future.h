// Futures: counted handles on an API's asynchronous results, and the typed front end.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "nimbus/future/cleanup_registry.h"

namespace nimbus {

enum FutureStatus : std::int32_t {
  kFutureStatusComplete = 0,  // finished; error, message and result are final
  kFutureStatusPending = 1,   // still running
  kFutureStatusInvalid = 2,   // refers to nothing (released, never allocated, api gone)
};

class FutureApiInterface;
class FutureBase;

// A counted reference to one future of an api: every live copy with an api holds one
// reference and is detached (api cleared) when the api is destroyed. Not synchronised:
// one thread at a time per handle object (FutureBase guards the handle it holds).
class FutureHandle {
 public:
  FutureHandle() = default;
  // Takes a reference on `api` for `id` (no-op when api is null).
  FutureHandle(std::uint64_t id, FutureApiInterface* api);
  FutureHandle(const FutureHandle& other);
  FutureHandle(FutureHandle&& other) noexcept;
  FutureHandle& operator=(const FutureHandle& other);
  FutureHandle& operator=(FutureHandle&& other) noexcept;
  ~FutureHandle();

  std::uint64_t id() const { return id_; }
  FutureApiInterface* api() const { return api_; }
  bool is_valid() const { return id_ != 0; }

  bool operator==(const FutureHandle& other) const { return id_ == other.id_; }

  // The handle {0, null}.
  static const FutureHandle kInvalidHandle;

 private:
  friend class ReferenceCountedFutureImpl;
  void Attach();  // reference and register the current {id, api}
  void Detach();  // unregister and release, leaving {0, null}

  std::uint64_t id_ = 0;
  FutureApiInterface* api_ = nullptr;
  CleanupNode cleanup_node_;  // links this copy into its api's handle registry
};

// A handle whose result type is known, so completion cannot store the wrong type.
template <typename T>
class TypedFutureHandle {
 public:
  TypedFutureHandle() = default;
  explicit TypedFutureHandle(FutureHandle handle) : handle_(std::move(handle)) {}
  const FutureHandle& get() const { return handle_; }

 private:
  FutureHandle handle_;
};

// A completion callback: called once with the completed future and its user data.
using CompletionCallback = void (*)(const FutureBase& future, void* user_data);
using UserDataDeleteFn = void (*)(void* user_data);

// Identifies one registration for RemoveCompletionCallback; empty when nothing was
// registered (or the callback already ran).
struct CompletionCallbackHandle {
  CompletionCallback callback = nullptr;
  void* user_data = nullptr;
  UserDataDeleteFn user_data_delete_fn = nullptr;

  bool empty() const { return callback == nullptr; }
  bool operator==(const CompletionCallbackHandle& other) const = default;
};

// The backing of futures. Implementations are thread-safe.
class FutureApiInterface {
 public:
  virtual ~FutureApiInterface();
  virtual void ReferenceFuture(const FutureHandle& handle) = 0;
  virtual void ReleaseFuture(const FutureHandle& handle) = 0;
  virtual FutureStatus GetFutureStatus(const FutureHandle& handle) const = 0;
  virtual int GetFutureError(const FutureHandle& handle) const = 0;
  virtual std::string GetFutureErrorMessage(const FutureHandle& handle) const = 0;
  // The result, or null unless complete. Valid while a reference is held.
  virtual const void* GetFutureResult(const FutureHandle& handle) const = 0;
  // Registers a callback. With `single_completion` it replaces the future's single
  // callback; otherwise it joins the list run after it. Runs at once, on this thread,
  // when the future is already complete (then returns an empty handle).
  virtual CompletionCallbackHandle AddCompletionCallback(const FutureHandle& handle,
                                                         CompletionCallback callback,
                                                         void* user_data,
                                                         UserDataDeleteFn user_data_delete_fn,
                                                         bool single_completion) = 0;
  virtual void RemoveCompletionCallback(const FutureHandle& handle,
                                        const CompletionCallbackHandle& callback_handle) = 0;
  virtual CompletionCallbackHandle AddCompletionCallbackLambda(
      const FutureHandle& handle, std::function<void(const FutureBase&)> callback,
      bool single_completion) = 0;
  virtual void RegisterFutureForCleanup(FutureBase* future) = 0;
  virtual void UnregisterFutureForCleanup(FutureBase* future) = 0;
  // Every FutureHandle copy registers itself so it can be detached with the api.
  virtual void RegisterHandleForCleanup(FutureHandle* handle) = 0;
  virtual void UnregisterHandleForCleanup(FutureHandle* handle) = 0;
};

// The untyped part of Future<T>: a handle plus its api, guarded by its own mutex, so
// one future object may be used from several threads. Status and result reads on a
// released future (or one whose api is gone) report kFutureStatusInvalid / no result.
class FutureBase {
 public:
  FutureBase() = default;
  // Takes one more reference on `handle` and registers with the api for cleanup.
  FutureBase(FutureApiInterface* api, const FutureHandle& handle);
  FutureBase(const FutureBase& other);
  FutureBase& operator=(const FutureBase& other);
  virtual ~FutureBase();

  // Drops this future's reference; the future becomes invalid. Idempotent.
  void Release();

  FutureStatus status() const;
  // The error code (-1 when invalid) and message ("Invalid Future" when invalid).
  int error() const;
  std::string error_message() const;
  const void* result_void() const;

  // Replaces the single completion callback. Runs at once on this thread when complete.
  void OnCompletion(CompletionCallback callback, void* user_data) const;
  void OnCompletion(std::function<void(const FutureBase&)> callback) const;
  // Adds a further callback, run after the single one, in registration order.
  CompletionCallbackHandle AddOnCompletion(CompletionCallback callback, void* user_data,
                                           UserDataDeleteFn user_data_delete_fn = nullptr) const;
  CompletionCallbackHandle AddOnCompletion(std::function<void(const FutureBase&)> callback) const;
  // Unregisters a callback that has not run yet.
  void RemoveOnCompletion(const CompletionCallbackHandle& callback_handle) const;

  // Snapshot of the api and handle (api null once released or detached).
  FutureApiInterface* api() const;
  FutureHandle handle() const;

 private:
  friend class ReferenceCountedFutureImpl;
  // Copies {api, handle} under the lock, so calls into the api run without it.
  std::pair<FutureApiInterface*, FutureHandle> Snapshot() const;

  mutable std::mutex mutex_;
  FutureApiInterface* api_ = nullptr;  // guarded by mutex_
  FutureHandle handle_;                // guarded by mutex_
  CleanupNode cleanup_node_;           // links this future into its api's registry
};

// A future with a result of type T (void: no result).
template <typename T>
class Future : public FutureBase {
 public:
  Future() = default;
  Future(FutureApiInterface* api, const FutureHandle& handle) : FutureBase(api, handle) {}
  explicit Future(const FutureBase& base) : FutureBase(base) {}

  // The result, or null unless complete. Valid while this future holds its reference.
  const T* result() const
    requires(!std::is_void_v<T>)
  {
    return static_cast<const T*>(result_void());
  }

  // Replaces the single completion callback with `callback(const Future<T>&)`. It runs
  // on the completing thread, or at once on this thread when already complete.
  template <typename F>
  void OnCompletion(F&& callback) const {
    FutureBase::OnCompletion(std::function<void(const FutureBase&)>(
        [callback = std::forward<F>(callback)](const FutureBase& base) mutable {
          callback(Future<T>(base));
        }));
  }
  using FutureBase::OnCompletion;
};

}  // namespace nimbus
