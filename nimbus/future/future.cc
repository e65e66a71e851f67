// Futures: counted handles and the untyped future front end.
#include "nimbus/future/future.h"

#include <mutex>
#include <optional>

#include "nimbus/future/future_record.h"
#include "nimbus/future/reference_counted_future_impl.h"

namespace nimbus {

using future_internal::CallbackEntry;
using future_internal::FutureRecord;
using future_internal::Release;
using future_internal::Retain;

const FutureHandle FutureHandle::kInvalidHandle;

FutureApiInterface::~FutureApiInterface() = default;

// The id is stored even when `api` is null, so is_valid(), which tests only the id, can be true
// for a handle that holds no record and no count.
FutureHandle::FutureHandle(std::uint64_t id, FutureApiInterface* api) : id_(id) {
  if (api != nullptr) record_ = api->AcquireRecord(id);
}

// Needs no api lock: `other` holds a count throughout, so the record cannot be freed before Retain
// raises it. kHandle raises both halves of the count word, holders and reported handles.
FutureHandle::FutureHandle(const FutureHandle& other) : id_(other.id_), record_(other.record_) {
  if (record_ != nullptr) Retain(record_, FutureRecord::kHandle);
}

FutureHandle& FutureHandle::operator=(const FutureHandle& other) {
  if (this == &other) return *this;
  // The new reference is taken before the old one is dropped. If both handles name the same
  // record, its count goes 2, 3, 2 and never touches zero.
  FutureHandle copy(other);
  *this = std::move(copy);
  return *this;
}

FutureHandle& FutureHandle::operator=(FutureHandle&& other) noexcept {
  if (this == &other) return *this;
  // Our old reference goes first; the incoming one is then moved over without touching its count,
  // leaving `other` as {0, null}.
  Reset();
  id_ = std::exchange(other.id_, 0);
  record_ = std::exchange(other.record_, nullptr);
  return *this;
}

FutureHandle::~FutureHandle() { Reset(); }

void FutureHandle::Reset() {
  id_ = 0;
  // Cleared first: freeing the future may run user code (its result's destructor).
  if (FutureRecord* record = std::exchange(record_, nullptr)) {
    // The unit must match the one taken: dropping kHolder here would leave the reported half of
    // the count one too high.
    Release(record, FutureRecord::kHandle);
  }
}

FutureApiInterface* FutureHandle::api() const {
  return record_ == nullptr ? nullptr : record_->owner.load(std::memory_order_acquire);
}

// `api` is only tested for null; the record comes from the handle, whose own reference keeps it
// alive while the holder is added.
FutureBase::FutureBase(FutureApiInterface* api, const FutureHandle& handle) {
  if (api == nullptr || handle.record_ == nullptr) return;
  id_ = handle.id_;
  record_ = handle.record_;
  Retain(record_, FutureRecord::kHolder);
}

// `view_` keeps its default of false, so copying a callback's view yields a counted future that
// may outlive the callback.
FutureBase::FutureBase(const FutureBase& other) {
  std::unique_lock<std::mutex> guard = other.LockUnlessView();
  id_ = other.id_;
  record_ = other.record_;
  // Under the lock: `other`'s reference keeps the record meanwhile.
  if (record_ != nullptr) Retain(record_, FutureRecord::kHolder);
}

FutureBase& FutureBase::operator=(const FutureBase& other) {
  if (this == &other) return *this;
  // Copying locks and unlocks `other` before our own lock is taken. The two locks are never held
  // together, so `a = b` and `b = a` on two threads cannot deadlock.
  FutureBase swapped(other);
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(id_, swapped.id_);
    std::swap(record_, swapped.record_);
    if (view_) {  // a view held no reference to give back
      view_ = false;
      swapped.record_ = nullptr;
    }
  }
  return *this;  // `swapped` drops the previous reference without the lock
}

FutureBase::~FutureBase() {
  if (record_ != nullptr && !view_) future_internal::Release(record_, FutureRecord::kHolder);
}

// A second call finds `record_` null and does nothing. A view is emptied too, but its record is
// not released because it was never counted.
void FutureBase::Release() {
  FutureRecord* record;
  {
    std::lock_guard<std::mutex> guard(lock_);
    record = std::exchange(record_, nullptr);
    id_ = 0;
    if (view_) {
      view_ = false;
      record = nullptr;
    }
  }
  // Runs after the unlock because dropping the last holder takes the api's mutex and may run the
  // result's destructor.
  if (record != nullptr) future_internal::Release(record, FutureRecord::kHolder);
}

FutureStatus FutureBase::status() const {
  std::unique_lock<std::mutex> guard = LockUnlessView();
  return future_internal::StatusOf(record_);
}

int FutureBase::error() const {
  std::unique_lock<std::mutex> guard = LockUnlessView();
  return future_internal::ErrorOf(record_);
}

std::string FutureBase::error_message() const {
  std::unique_lock<std::mutex> guard = LockUnlessView();
  return future_internal::ErrorMessageOf(record_);
}

// The lock covers only the lookup. The returned pointer outlives it, so the caller must keep a
// reference for as long as the result is read.
const void* FutureBase::result_void() const {
  std::unique_lock<std::mutex> guard = LockUnlessView();
  return future_internal::ResultOf(record_);
}

FutureApiInterface* FutureBase::api() const {
  std::unique_lock<std::mutex> guard = LockUnlessView();
  return record_ == nullptr ? nullptr : record_->owner.load(std::memory_order_acquire);
}

// Takes a real count even from a view; the caller must give it back as kHolder.
FutureRecord* FutureBase::Retained() const {
  std::unique_lock<std::mutex> guard = LockUnlessView();
  if (record_ != nullptr) Retain(record_, FutureRecord::kHolder);
  return record_;
}

FutureHandle FutureBase::handle() const {
  std::unique_lock<std::mutex> guard = LockUnlessView();
  if (record_ == nullptr) return FutureHandle();
  Retain(record_, FutureRecord::kHandle);  // our own reference keeps it meanwhile
  return FutureHandle(record_->id, record_, FutureHandle::Adopt{});
}

CompletionCallbackHandle FutureBase::Register(CallbackEntry&& entry, bool single_completion) const {
  CallbackEntry replaced;  // freed after the unlocks, like `entry` when unused
  FutureRecord* record;
  {
    // A pending future registers under our lock, so no reference is taken.
    std::unique_lock<std::mutex> guard = LockUnlessView();
    if (record_ == nullptr) return {};
    // An empty optional means the entry was not registered as pending, and control falls through
    // to run it at once.
    if (std::optional<CompletionCallbackHandle> handle = ReferenceCountedFutureImpl::AddPending(
            record_, entry, single_completion, replaced)) {
      return *handle;
    }
    // Once the lock is gone another thread may release or reassign this future, so the record is
    // kept in a local with its own count.
    record = record_;
    Retain(record, FutureRecord::kHolder);  // for the callback run at once
  }
  return ReferenceCountedFutureImpl::RunAtOnce(record, entry);
}

void FutureBase::OnCompletion(CompletionCallback callback, void* user_data) const {
  if (callback == nullptr) return;
  // The returned handle is dropped, and with a null delete function `user_data` remains the
  // caller's to free.
  Register(CallbackEntry(callback, user_data, nullptr), true);
}

void FutureBase::OnCompletion(std::function<void(const FutureBase&)> callback) const {
  if (!callback) return;
  Register(CallbackEntry(std::move(callback)), true);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(CompletionCallback callback, void* user_data,
                                                     UserDataDeleteFn user_data_delete_fn) const {
  CallbackEntry entry(callback, user_data, user_data_delete_fn);  // frees user data if unused
  // Checked only after `entry` exists, so a null callback still has its user data freed by the
  // delete function.
  if (callback == nullptr) return {};
  return Register(std::move(entry), false);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(
    std::function<void(const FutureBase&)> callback) const {
  if (!callback) return {};
  return Register(CallbackEntry(std::move(callback)), false);
}

void FutureBase::RemoveOnCompletion(const CompletionCallbackHandle& callback_handle) const {
  // The extra count keeps the record alive through the removal without holding `lock_`, even if
  // another thread releases this future meanwhile.
  if (FutureRecord* record = Retained()) {
    ReferenceCountedFutureImpl::RemoveCallback(record, callback_handle);
    future_internal::Release(record, FutureRecord::kHolder);
  }
}

}  // namespace nimbus
