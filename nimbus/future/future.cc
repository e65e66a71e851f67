// Futures: counted handles and the untyped future front end.
#include "nimbus/future/future.h"

namespace nimbus {

const FutureHandle FutureHandle::kInvalidHandle;

FutureApiInterface::~FutureApiInterface() = default;

FutureHandle::FutureHandle(std::uint64_t id, FutureApiInterface* api) : id_(id), api_(api) {
  Attach();
}

FutureHandle::FutureHandle(const FutureHandle& other) : id_(other.id_), api_(other.api_) {
  Attach();
}

FutureHandle::FutureHandle(FutureHandle&& other) noexcept : id_(other.id_), api_(other.api_) {
  // The reference moves with the value; only the registered address changes.
  if (api_ != nullptr) {
    api_->RegisterHandleForCleanup(this);
    api_->UnregisterHandleForCleanup(&other);
  }
  other.id_ = 0;
  other.api_ = nullptr;
}

FutureHandle& FutureHandle::operator=(const FutureHandle& other) {
  if (this == &other) return *this;
  FutureHandle copy(other);
  *this = std::move(copy);
  return *this;
}

FutureHandle& FutureHandle::operator=(FutureHandle&& other) noexcept {
  if (this == &other) return *this;
  Detach();
  id_ = other.id_;
  api_ = other.api_;
  if (api_ != nullptr) {
    api_->RegisterHandleForCleanup(this);
    api_->UnregisterHandleForCleanup(&other);
  }
  other.id_ = 0;
  other.api_ = nullptr;
  return *this;
}

FutureHandle::~FutureHandle() { Detach(); }

void FutureHandle::Attach() {
  if (api_ == nullptr) return;
  api_->ReferenceFuture(*this);
  api_->RegisterHandleForCleanup(this);
}

void FutureHandle::Detach() {
  if (api_ != nullptr) {
    FutureApiInterface* api = api_;
    api->UnregisterHandleForCleanup(this);
    api->ReleaseFuture(*this);
  }
  id_ = 0;
  api_ = nullptr;
}

FutureBase::FutureBase(FutureApiInterface* api, const FutureHandle& handle)
    : api_(api), handle_(handle) {
  if (api_ != nullptr) api_->RegisterFutureForCleanup(this);
}

FutureBase::FutureBase(const FutureBase& other) {
  // Nothing else can see this object yet, so its own mutex is not needed here.
  auto [api, handle] = other.Snapshot();
  api_ = api;
  handle_ = std::move(handle);
  if (api_ != nullptr) api_->RegisterFutureForCleanup(this);
}

FutureBase& FutureBase::operator=(const FutureBase& other) {
  if (this == &other) return *this;
  auto [api, handle] = other.Snapshot();
  FutureApiInterface* old_api;
  FutureHandle old_handle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old_api = api_;
    old_handle = std::move(handle_);
    api_ = api;
    handle_ = std::move(handle);
  }
  if (old_api != nullptr && old_api != api) old_api->UnregisterFutureForCleanup(this);
  if (api != nullptr) api->RegisterFutureForCleanup(this);
  return *this;  // old_handle drops the previous reference outside the lock
}

FutureBase::~FutureBase() { Release(); }

void FutureBase::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (api_ != nullptr) api_->UnregisterFutureForCleanup(this);
  handle_ = FutureHandle();  // drops the reference
  api_ = nullptr;
}

std::pair<FutureApiInterface*, FutureHandle> FutureBase::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (api_ == nullptr) return {nullptr, FutureHandle()};
  return {api_, handle_};
}

FutureApiInterface* FutureBase::api() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return api_;
}

FutureHandle FutureBase::handle() const { return Snapshot().second; }

FutureStatus FutureBase::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return api_ == nullptr ? kFutureStatusInvalid : api_->GetFutureStatus(handle_);
}

int FutureBase::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return api_ == nullptr ? -1 : api_->GetFutureError(handle_);
}

std::string FutureBase::error_message() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return api_ == nullptr ? std::string("Invalid Future") : api_->GetFutureErrorMessage(handle_);
}

const void* FutureBase::result_void() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return api_ == nullptr ? nullptr : api_->GetFutureResult(handle_);
}

void FutureBase::OnCompletion(CompletionCallback callback, void* user_data) const {
  auto [api, handle] = Snapshot();
  if (api != nullptr) api->AddCompletionCallback(handle, callback, user_data, nullptr, true);
}

void FutureBase::OnCompletion(std::function<void(const FutureBase&)> callback) const {
  auto [api, handle] = Snapshot();
  if (api != nullptr) api->AddCompletionCallbackLambda(handle, std::move(callback), true);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(CompletionCallback callback, void* user_data,
                                                     UserDataDeleteFn user_data_delete_fn) const {
  auto [api, handle] = Snapshot();
  if (api == nullptr) {
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
    return {};
  }
  return api->AddCompletionCallback(handle, callback, user_data, user_data_delete_fn, false);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(
    std::function<void(const FutureBase&)> callback) const {
  auto [api, handle] = Snapshot();
  if (api == nullptr) return {};
  return api->AddCompletionCallbackLambda(handle, std::move(callback), false);
}

void FutureBase::RemoveOnCompletion(const CompletionCallbackHandle& callback_handle) const {
  auto [api, handle] = Snapshot();
  if (api != nullptr) api->RemoveCompletionCallback(handle, callback_handle);
}

}  // namespace nimbus
