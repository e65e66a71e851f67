// Futures: counted handles on an API's asynchronous results, and the typed front end.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace nimbus {

enum FutureStatus : std::int32_t {
  kFutureStatusComplete = 0,  // finished; error, message and result are final
  kFutureStatusPending = 1,   // still running
  kFutureStatusInvalid = 2,   // refers to nothing (released, never allocated, api gone)
};

class FutureApiInterface;
class FutureBase;
class ReferenceCountedFutureImpl;

namespace future_internal {
// The record of one future (see future_record.h), counted by its api, handles and
// futures. It outlives its api while they point at it, and then reports
// kFutureStatusInvalid.
struct FutureRecord;
class CallbackEntry;
}  // namespace future_internal

// A counted reference to one future of an api: every live copy with an api holds one
// reference, counted on the future's record, and is detached (api() null, status
// invalid) when the api is destroyed. Not synchronised: a handle object is changed by
// one thread at a time (copying from it is a read); copies of one handle may be used,
// copied and dropped on different threads.
class FutureHandle {
 public:
  FutureHandle() = default;
  // Takes a reference on `api` for `id` (no-op when api is null). An id the api does not
  // know refers to nothing, but the handle still names the api until it is destroyed.
  FutureHandle(std::uint64_t id, FutureApiInterface* api);
  FutureHandle(const FutureHandle& other);
  FutureHandle(FutureHandle&& other) noexcept
      : id_(std::exchange(other.id_, 0)), record_(std::exchange(other.record_, nullptr)) {}
  FutureHandle& operator=(const FutureHandle& other);
  FutureHandle& operator=(FutureHandle&& other) noexcept;
  ~FutureHandle();

  std::uint64_t id() const { return id_; }
  // The api, or null when there is none, it is gone, or the future was freed.
  FutureApiInterface* api() const;
  bool is_valid() const { return id_ != 0; }

  bool operator==(const FutureHandle& other) const { return id_ == other.id_; }

  // The handle {0, null}.
  static const FutureHandle kInvalidHandle;

 private:
  friend class FutureBase;
  friend class ReferenceCountedFutureImpl;
  struct Adopt {};
  // Takes over one handle reference on `record`, already counted by the caller.
  FutureHandle(std::uint64_t id, future_internal::FutureRecord* record, Adopt)
      : id_(id), record_(record) {}
  void Reset();  // drops the reference, leaving {0, null}

  std::uint64_t id_ = 0;
  future_internal::FutureRecord* record_ = nullptr;  // one handle reference, or null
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

// Identifies one registration for RemoveCompletionCallback by an id never handed out
// twice in a process; empty when nothing was registered (or the callback ran at once).
struct CompletionCallbackHandle {
  std::uint64_t id = 0;

  bool empty() const { return id == 0; }
  bool operator==(const CompletionCallbackHandle& other) const = default;
};

// The backing of futures: ReferenceCountedFutureImpl, the one implementation (handles
// and futures reach their records directly). Implementations are thread-safe.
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

 private:
  friend class FutureHandle;
  // The record of `id`, with one handle reference taken (for FutureHandle(id, api)).
  virtual future_internal::FutureRecord* AcquireRecord(std::uint64_t id) = 0;
};

// The untyped part of Future<T>: a reference to one future, guarded by its own mutex,
// so one future object may be used from several threads. Status and result reads on a
// released future (or one whose api is gone) report kFutureStatusInvalid / no result.
// Copying, reading and dropping futures takes no api lock (but dropping the last
// reference of a future, which frees it).
class FutureBase {
 public:
  FutureBase() = default;
  // Takes one more reference on `handle`'s future (none when api is null).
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

 protected:
  // The future handed to a completion callback is a view: it holds no reference of its
  // own (the running completion holds one) and nothing changes it, so it is read
  // without the lock. A copy of it is an ordinary future. Future<T> makes its typed view
  // of it the same way.
  struct CallbackView {};
  FutureBase(const FutureBase& callback_future, CallbackView)
      : id_(callback_future.id_), record_(callback_future.record_), view_(true) {}

 private:
  friend class ReferenceCountedFutureImpl;
  // Takes over one reference on `record`, already counted by the caller.
  FutureBase(std::uint64_t id, future_internal::FutureRecord* record)
      : id_(id), record_(record) {}
  // A view: the caller keeps the record referenced until the view is gone.
  FutureBase(std::uint64_t id, future_internal::FutureRecord* record, CallbackView)
      : id_(id), record_(record), view_(true) {}
  // Our lock, held; none for a view, which nothing changes.
  std::unique_lock<std::mutex> LockUnlessView() const {
    return view_ ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(lock_);
  }
  // The record with one more reference (kHolder) taken, or null.
  future_internal::FutureRecord* Retained() const;
  CompletionCallbackHandle Register(future_internal::CallbackEntry&& entry,
                                    bool single_completion) const;

  // Held only to read or swap {id_, record_} and to register a callback (then the
  // record's mutex is taken after it); never while anything else is locked.
  mutable std::mutex lock_;
  std::uint64_t id_ = 0;                                 // guarded by lock_
  future_internal::FutureRecord* record_ = nullptr;      // guarded by lock_; one reference
  // A CallbackView: no reference and no lock (nothing changes it) until it is assigned.
  bool view_ = false;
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
          callback(Future<T>(base, CallbackView{}));
        }));
  }
  using FutureBase::OnCompletion;

 private:
  Future(const FutureBase& callback_future, CallbackView view)
      : FutureBase(callback_future, view) {}
};

}  // namespace nimbus
