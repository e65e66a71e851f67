// Futures: counted handles and the untyped future front end.
#include "nimbus/future/future.h"

#include <mutex>

#include "nimbus/future/future_record.h"
#include "nimbus/future/reference_counted_future_impl.h"

namespace nimbus {

using future_internal::CallbackEntry;
using future_internal::FutureRecord;

using future_internal::ErrorMessageOf;
using future_internal::ErrorOf;
using future_internal::ResultOf;
using future_internal::StatusOf;

// Implements the two counted references to a shared FutureRecord: FutureHandle and the untyped
// FutureBase, which also registers completion callbacks. Each kind retains and releases under its
// own tag, and a FutureBase marked as a view holds no reference. FutureBase guards its fields with
// a spin lock, so references are dropped and deferred callback work runs only after that lock is
// released.
const FutureHandle FutureHandle::kInvalidHandle;

FutureApiInterface::~FutureApiInterface() = default;

// No Retain follows, because the reference that AcquireRecord hands over is the one Reset later
// gives back.
FutureHandle::FutureHandle(std::uint64_t id, FutureApiInterface* api) : id_(id) {
  if (api != nullptr) record_ = api->AcquireRecord(id);
}

FutureHandle::FutureHandle(const FutureHandle& other) : id_(other.id_), record_(other.record_) {
  if (record_ != nullptr) record_->Retain(FutureRecord::kHandle);
}

FutureHandle& FutureHandle::operator=(const FutureHandle& other) {
  if (this == &other) return *this;
  // Copying first takes the new reference before the move assignment drops the old one.
  FutureHandle copy(other);
  *this = std::move(copy);
  return *this;
}

FutureHandle& FutureHandle::operator=(FutureHandle&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  // Emptying `other` moves its reference here without touching the count, so its destructor
  // releases nothing.
  id_ = std::exchange(other.id_, 0);
  record_ = std::exchange(other.record_, nullptr);
  return *this;
}

FutureHandle::~FutureHandle() { Reset(); }

void FutureHandle::Reset() {
  id_ = 0;
  // Cleared first: freeing the future may run user code (its result's destructor).
  if (FutureRecord* record = std::exchange(record_, nullptr)) {
    record->Release(FutureRecord::kHandle);
  }
}

// Reads the owner from the record on each call instead of keeping an api pointer in the handle.
FutureApiInterface* FutureHandle::api() const {
  return record_ == nullptr ? nullptr : record_->owner.load(std::memory_order_acquire);
}

FutureBase::FutureBase(FutureApiInterface* api, const FutureHandle& handle) {
  // Either one missing gives an empty future that holds no reference.
  if (api == nullptr || handle.record_ == nullptr) return;
  id_ = handle.id_;
  record_ = handle.record_;
  record_->Retain(FutureRecord::kFuture);
}

FutureBase::FutureBase(const FutureBase& other) {
  // The lock on `other` keeps its record from being released between reading the pointer and
  // retaining it.
  std::lock_guard<future_internal::SpinLock> guard(other.lock_);
  id_ = other.id_;
  record_ = other.record_;
  if (record_ != nullptr) record_->Retain(FutureRecord::kFuture);
}

FutureBase& FutureBase::operator=(const FutureBase& other) {
  if (this == &other) return *this;
  // The copy locks `other` and lets go before this object's lock is taken. As the two are never
  // held together, a = b and b = a on two threads cannot deadlock.
  FutureBase swapped(other);
  {
    std::lock_guard<future_internal::SpinLock> guard(lock_);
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
  // A view never retained its record, so releasing here would drop somebody else's reference.
  if (record_ != nullptr && !view_) record_->Release(FutureRecord::kFuture);
}

void FutureBase::Release() {
  FutureRecord* record;
  {
    std::lock_guard<future_internal::SpinLock> guard(lock_);
    // The pointer is taken out under the lock but released after it, since freeing the record may
    // run user code.
    record = std::exchange(record_, nullptr);
    id_ = 0;
    if (view_) {
      view_ = false;
      record = nullptr;
    }
  }
  if (record != nullptr) record->Release(FutureRecord::kFuture);
}

FutureStatus FutureBase::status() const { return Read(StatusOf); }

int FutureBase::error() const { return Read(ErrorOf); }

std::string FutureBase::error_message() const { return Read(ErrorMessageOf); }

const void* FutureBase::result_void() const { return Read(ResultOf); }

FutureApiInterface* FutureBase::api() const {
  return Read([](const FutureRecord* record) -> FutureApiInterface* {
    return record == nullptr ? nullptr : record->owner.load(std::memory_order_acquire);
  });
}

FutureHandle FutureBase::handle() const {
  std::lock_guard<future_internal::SpinLock> guard(lock_);
  if (record_ == nullptr) return FutureHandle();
  // Retained while the lock still protects the record; the handle then adopts this reference
  // rather than counting a second one.
  record_->Retain(FutureRecord::kHandle);
  return FutureHandle(id_, record_, FutureHandle::Adopt{});
}

CompletionCallbackHandle FutureBase::Register(CallbackEntry* entry, bool single_completion) const {
  // Runs what is left (a callback at once, user data to free) after the lock.
  ReferenceCountedFutureImpl::Deferred deferred;
  // Declared after `deferred` and so destroyed first: the lock is gone by the time the deferred
  // work runs, and a callback may use this future again.
  std::lock_guard<future_internal::SpinLock> guard(lock_);
  if (record_ == nullptr) {
    // Without a record the entry is still disposed of, so its user data is not lost.
    deferred.Discard(entry);
    return {};
  }
  return ReferenceCountedFutureImpl::AddCallback(record_, entry, single_completion, deferred);
}

// The single callback moves into the record's own slot (no allocation): its handle is
// not handed out, so where it lives does not matter.
void FutureBase::OnCompletion(CompletionCallback callback, void* user_data) const {
  if (callback == nullptr) return;
  // Lives on this stack frame, which is enough because Register moves its contents out before
  // returning.
  CallbackEntry entry(CallbackEntry::Storage::kCaller);
  entry.Set(callback, user_data, nullptr);
  Register(&entry, true);
}

void FutureBase::OnCompletion(std::function<void(const FutureBase&)> callback) const {
  if (!callback) return;
  CallbackEntry entry(CallbackEntry::Storage::kCaller);
  entry.SetLambda(std::move(callback));
  Register(&entry, true);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(CompletionCallback callback, void* user_data,
                                                     UserDataDeleteFn user_data_delete_fn) const {
  // Ownership of the user data passes to this call even without a callback, so it is deleted at
  // once.
  if (callback == nullptr) {
    if (user_data_delete_fn != nullptr) user_data_delete_fn(user_data);
    return {};
  }
  return Register(CallbackEntry::New(callback, user_data, user_data_delete_fn), false);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(
    std::function<void(const FutureBase&)> callback) const {
  if (!callback) return {};
  return Register(CallbackEntry::NewLambda(std::move(callback)), false);
}

void FutureBase::RemoveOnCompletion(const CompletionCallbackHandle& callback_handle) const {
  // Declared before the guard, as in Register, so a removed callback's user data is freed outside
  // the lock.
  ReferenceCountedFutureImpl::Deferred deferred;
  std::lock_guard<future_internal::SpinLock> guard(lock_);
  if (record_ != nullptr) {
    ReferenceCountedFutureImpl::RemoveCallback(record_, callback_handle, deferred);
  }
}

}  // namespace nimbus
