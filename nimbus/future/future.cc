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

FutureHandle::FutureHandle(std::uint64_t id, FutureApiInterface* api) : id_(id) {
  if (api != nullptr) record_ = api->AcquireRecord(id);
}

FutureHandle::FutureHandle(const FutureHandle& other) : id_(other.id_), record_(other.record_) {
  if (record_ != nullptr) Retain(record_.get(), true);
}

FutureHandle& FutureHandle::operator=(const FutureHandle& other) {
  if (this == &other) return *this;
  FutureHandle copy(other);
  *this = std::move(copy);
  return *this;
}

FutureHandle& FutureHandle::operator=(FutureHandle&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  id_ = std::exchange(other.id_, 0);
  record_ = std::move(other.record_);
  return *this;
}

FutureHandle::~FutureHandle() { Reset(); }

void FutureHandle::Reset() {
  id_ = 0;
  // Cleared first: freeing the future may run user code (its result's destructor).
  if (std::shared_ptr<FutureRecord> record = std::move(record_)) Release(record, true);
}

FutureApiInterface* FutureHandle::api() const {
  return record_ == nullptr ? nullptr : record_->owner.load(std::memory_order_acquire);
}

FutureBase::FutureBase(FutureApiInterface* api, const FutureHandle& handle) {
  if (api == nullptr || handle.record_ == nullptr) return;
  id_ = handle.id_;
  record_ = handle.record_;
  Retain(record_.get(), false);
}

FutureBase::FutureBase(const FutureBase& other) {
  {
    std::unique_lock<std::mutex> guard(other.lock_, std::defer_lock);
    if (other.view_share_ == nullptr) guard.lock();
    id_ = other.id_;
    record_ = other.view_share_ != nullptr ? *other.view_share_ : other.record_;
  }
  if (record_ != nullptr) Retain(record_.get(), false);
}

FutureBase& FutureBase::operator=(const FutureBase& other) {
  if (this == &other) return *this;
  FutureBase swapped(other);
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(id_, swapped.id_);
    std::swap(record_, swapped.record_);
    if (view_share_ != nullptr) {  // a view held no reference to give back
      view_share_ = nullptr;
      swapped.record_ = nullptr;
    }
  }
  return *this;  // `swapped` drops the previous reference without the lock
}

FutureBase::~FutureBase() {
  if (record_ != nullptr && view_share_ == nullptr) future_internal::Release(record_, false);
}

void FutureBase::Release() {
  std::shared_ptr<FutureRecord> record;
  {
    std::lock_guard<std::mutex> guard(lock_);
    record = std::move(record_);
    id_ = 0;
    if (view_share_ != nullptr) {
      view_share_ = nullptr;
      record = nullptr;
    }
  }
  if (record != nullptr) future_internal::Release(record, false);
}

// `read(record)` under the lock, but for a view (which nothing changes).
template <typename F>
static auto ReadRecord(std::mutex& lock, bool view, const std::shared_ptr<FutureRecord>& record,
                       F read) {
  if (view) return read(record.get());
  std::lock_guard<std::mutex> guard(lock);
  return read(record.get());
}

FutureStatus FutureBase::status() const {
  return ReadRecord(lock_, view_share_ != nullptr, record_, future_internal::StatusOf);
}

int FutureBase::error() const {
  return ReadRecord(lock_, view_share_ != nullptr, record_, future_internal::ErrorOf);
}

std::string FutureBase::error_message() const {
  return ReadRecord(lock_, view_share_ != nullptr, record_, future_internal::ErrorMessageOf);
}

const void* FutureBase::result_void() const {
  return ReadRecord(lock_, view_share_ != nullptr, record_, future_internal::ResultOf);
}

FutureApiInterface* FutureBase::api() const {
  return ReadRecord(lock_, view_share_ != nullptr, record_, [](const FutureRecord* record) -> FutureApiInterface* {
    return record == nullptr ? nullptr : record->owner.load(std::memory_order_acquire);
  });
}

std::shared_ptr<FutureRecord> FutureBase::Record() const {
  if (view_share_ != nullptr) return *view_share_;  // a view shares no ownership
  std::lock_guard<std::mutex> guard(lock_);
  return record_;
}

FutureHandle FutureBase::handle() const {
  std::shared_ptr<FutureRecord> record = Record();
  if (record == nullptr) return FutureHandle();
  // Our own reference keeps it while the handle's is taken.
  Retain(record.get(), true);
  const std::uint64_t id = record->id;
  return FutureHandle(id, std::move(record), FutureHandle::Adopt{});
}

CompletionCallbackHandle FutureBase::Register(CallbackEntry&& entry, bool single_completion) const {
  if (view_share_ != nullptr) {
    return ReferenceCountedFutureImpl::AddCallback(*view_share_, std::move(entry),
                                                   single_completion);
  }
  CallbackEntry replaced;  // freed after the unlocks, like `entry` when unused
  std::shared_ptr<FutureRecord> record;
  {
    // A pending future registers under our lock, so no share of the record is taken.
    std::lock_guard<std::mutex> guard(lock_);
    if (record_ == nullptr) return {};
    if (std::optional<CompletionCallbackHandle> handle = ReferenceCountedFutureImpl::AddPending(
            *record_, entry, single_completion, replaced)) {
      return *handle;
    }
    record = record_;
  }
  return ReferenceCountedFutureImpl::AddCallback(record, std::move(entry), single_completion);
}

void FutureBase::OnCompletion(CompletionCallback callback, void* user_data) const {
  if (callback == nullptr) return;
  Register(CallbackEntry(callback, user_data, nullptr), true);
}

void FutureBase::OnCompletion(std::function<void(const FutureBase&)> callback) const {
  if (!callback) return;
  Register(CallbackEntry(std::move(callback)), true);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(CompletionCallback callback, void* user_data,
                                                     UserDataDeleteFn user_data_delete_fn) const {
  CallbackEntry entry(callback, user_data, user_data_delete_fn);  // frees user data if unused
  if (callback == nullptr) return {};
  return Register(std::move(entry), false);
}

CompletionCallbackHandle FutureBase::AddOnCompletion(
    std::function<void(const FutureBase&)> callback) const {
  if (!callback) return {};
  return Register(CallbackEntry(std::move(callback)), false);
}

void FutureBase::RemoveOnCompletion(const CompletionCallbackHandle& callback_handle) const {
  if (std::shared_ptr<FutureRecord> record = Record()) {
    ReferenceCountedFutureImpl::RemoveCallback(record.get(), callback_handle);
  }
}

}  // namespace nimbus
