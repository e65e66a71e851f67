// The job machinery: a slot's promise, scheduling on the auth thread, performing.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>

#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/rpc/auth_response.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/future/reference_counted_future_impl.h"
#include "nimbus/log/log.h"

namespace nimbus::auth {

class AuthRequest;

// What a dropped promise fails its future with.
inline constexpr char kPromiseDroppedMessage[] = "The operation ended before it could complete.";

// A new pending future in an operation's slot (replacing its last result), completed
// once by Fail or Complete. Copyable so a job can carry it; any thread. When the last
// copy goes without either (a job dropped unrun, a request that could not be made), the
// future fails with kAuthErrorFailure, so nothing waits for it for ever.
template <typename T>
class Promise {
 public:
  Promise(AuthData* data, int slot)
      : state_(std::make_shared<State>(&data->futures, data->futures.Alloc<T>(slot))) {}

  Future<T> future() const { return state_->futures->MakeFuture(state_->handle); }

  // A null message means the table message of `code`.
  void Fail(int code, const char* message = nullptr) const {
    state_->futures->Complete(state_->handle, code,
                              message != nullptr ? message : AuthErrorMessage(code));
  }

  template <typename U = T>
    requires(!std::is_void_v<U>)
  void Complete(const U& value) const {
    state_->futures->CompleteWithResult(state_->handle, kAuthErrorNone, "", value);
  }

  void Complete() const
    requires std::is_void_v<T>
  {
    state_->futures->Complete(state_->handle, kAuthErrorNone, "");
  }

 private:
  struct State {
    State(ReferenceCountedFutureImpl* api, TypedFutureHandle<T> future_handle)
        : futures(api), handle(std::move(future_handle)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // A pending future keeps the Auth's teardown waiting, so `futures` is there while the
    // handle names it; a teardown that gave up waiting detached the handle first.
    ~State() {
      if (handle.get().api() != nullptr &&
          futures->GetFutureStatus(handle.get()) == kFutureStatusPending) {
        futures->Complete(handle, kAuthErrorFailure, kPromiseDroppedMessage);
      }
    }
    ReferenceCountedFutureImpl* const futures;
    const TypedFutureHandle<T> handle;
  };
  std::shared_ptr<State> state_;
};

// A 200 whose body lacks what the operation reads is no success: defaults would blank
// the user or answer nothing. Logs what is missing and fails with kAuthErrorFailure.
template <typename T>
void FailIncomplete(const Promise<T>& promise, const char* missing) {
  LogError("Auth: the server's answer has no %s.", missing);
  promise.Fail(kAuthErrorFailure);
}

// The latest future of an operation's slot: invalid before the first call, or when `data`
// is null (the Auth was torn down). Any thread.
template <typename T>
Future<T> LastResultOf(AuthData* data, int slot) {
  if (data == nullptr) return {};
  return Future<T>(data->futures.LastResult(slot));
}

// Runs `job` on the auth scheduler thread after the jobs submitted before it. A job
// must complete its promise last: the Auth may be torn down once no future is pending.
void ScheduleJob(AuthData* data, std::function<void()> job);

// Performs `request` into `response` on the Auth's own transport (one reused
// connection). Blocks; scheduler thread only. A request whose body could not be rendered
// is not sent; the response is marked failed.
void PerformRequest(AuthData* data, AuthRequest& request, AuthResponse& response);

// PerformRequest, then fails `promise` with the answer's code unless it is a success.
// True when it is: `response` is then the job's to read. Blocks; scheduler thread only.
template <typename T>
[[nodiscard]] bool PerformOrFail(AuthData* data, AuthRequest& request, AuthResponse& response,
                                 const Promise<T>& promise) {
  PerformRequest(data, request, response);
  if (response.IsSuccessful()) return true;
  promise.Fail(response.error_code());
  return false;
}

// The job of an operation whose successful answer is its whole result: performs
// `request` into a `Response` and completes `promise`, or fails it with the answer's
// code. Blocks; scheduler thread only.
template <typename Response>
void PerformAndComplete(AuthData* data, AuthRequest& request, const Promise<void>& promise) {
  Response response;
  if (PerformOrFail(data, request, response, promise)) promise.Complete();
}

}  // namespace nimbus::auth
