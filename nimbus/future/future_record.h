// The record of one future, counted by its api, handles and futures. Internal to futures.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nimbus/future/future.h"

namespace nimbus::future_internal {

// One registered completion callback: a function with user data, or a lambda. Owns the
// user data: destroying the entry, run or not, frees it with its delete function.
class CallbackEntry {
 public:
  CallbackEntry() = default;
  CallbackEntry(CompletionCallback callback, void* user_data, UserDataDeleteFn delete_fn)
      : callback_(callback), user_data_(user_data), delete_fn_(delete_fn) {}
  explicit CallbackEntry(std::function<void(const FutureBase&)> lambda)
      : lambda_(std::move(lambda)) {}
  CallbackEntry(CallbackEntry&& other) noexcept
      : id(std::exchange(other.id, 0)),
        callback_(std::exchange(other.callback_, nullptr)),
        user_data_(std::exchange(other.user_data_, nullptr)),
        delete_fn_(std::exchange(other.delete_fn_, nullptr)) {
    lambda_.swap(other.lambda_);
  }
  CallbackEntry& operator=(CallbackEntry&& other) noexcept;
  ~CallbackEntry() { Reset(); }

  bool empty() const { return callback_ == nullptr && !lambda_; }
  // Frees the user data and forgets the callback.
  void Reset();
  void Run(const FutureBase& future);

  std::uint64_t id = 0;  // its CompletionCallbackHandle's, once registered

 private:
  CompletionCallback callback_ = nullptr;
  void* user_data_ = nullptr;
  UserDataDeleteFn delete_fn_ = nullptr;
  std::function<void(const FutureBase&)> lambda_;
};

// The record of one future. One count owns it: every holder (handle, future, last-result
// slot, the registered callbacks together, a ReferenceFuture, a proxy of its source)
// holds one. While holders are left, the record stays in memory, also after the future
// was freed or its api destroyed (then it reports kFutureStatusInvalid); the last holder
// going frees the future (unlinking it from its api, under the api's mutex) and deletes
// the record. A count that reached zero never rises again: nothing can reach the record
// but its api, and the api takes no reference from nothing.
struct FutureRecord {
  FutureRecord() = default;
  FutureRecord(const FutureRecord&) = delete;
  FutureRecord& operator=(const FutureRecord&) = delete;
  virtual ~FutureRecord() = default;

  // Destroys the result early: when the future is freed while holders are left.
  virtual void DestroyResult() { data.reset(); }

  // Two counts in one word, so that a handle takes or drops both in one step. The low
  // half counts every holder; the high half those of them that the api reports at its
  // destruction: handles and ReferenceFuture's (futures and slots are let go silently).
  std::atomic<std::uint64_t> counts{0};
  static constexpr std::uint64_t kHolder = 1;
  static constexpr std::uint64_t kHandle = kHolder + (std::uint64_t{1} << 32);
  static std::uint32_t HoldersIn(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts);
  }
  static std::uint32_t ReportedIn(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts >> 32);
  }
  std::uint32_t holders() const { return HoldersIn(counts.load(std::memory_order_acquire)); }
  // Drops one holder (`unit`: kHolder or kHandle); true when it was the last one, and
  // the caller now owns the record alone.
  bool Drop(std::uint64_t unit) {
    return HoldersIn(counts.fetch_sub(unit, std::memory_order_acq_rel)) == 1;
  }

  // Pending, then complete (stored with release once error, message and result are
  // final), or invalid once freed. Written under `mutex` (and, when freed, the api's
  // mutex too); read without a lock.
  std::atomic<FutureStatus> status{kFutureStatusPending};
  // The api until the future is freed or the api is gone (the api's unknown-id record
  // names it until then); written under the api's mutex.
  std::atomic<ReferenceCountedFutureImpl*> owner{nullptr};
  std::uint64_t id = 0;       // final once allocated
  void* result = nullptr;     // the result storage (final once allocated)
  std::shared_ptr<void> data;  // the owner of a result stored elsewhere
  int error = 0;              // final once complete
  std::string error_msg;      // final once complete

  // Guards what follows and the completion. Taken after the api's mutex and after its
  // source's, never before them; never while user code runs but the populate step of
  // Complete. Freeing a record no holder can reach any more takes none.
  std::mutex mutex;
  // While pending, the callbacks hold one count together (the first registered takes
  // it, the last removed gives it back); the completion takes it over with them.
  CallbackEntry single;                  // the single callback
  std::vector<CallbackEntry> callbacks;  // the list, run after the single one
  std::vector<FutureRecord*> proxies;    // those completing with this one (each holds us)

  // Guarded by the api's mutex.
  FutureRecord* source = nullptr;  // for a proxy: the future it completes with (held)
  int referenced = 0;              // counts held by ReferenceFuture
  FutureRecord* prev = nullptr;    // the api's list of live records
  FutureRecord* next = nullptr;

  bool has_callbacks() const { return !single.empty() || !callbacks.empty(); }
};

// A record with its result stored inside it: one allocation per future.
template <typename T>
struct TypedRecord final : FutureRecord {
  TypedRecord() : value(std::in_place) { result = &*value; }
  void DestroyResult() override { value.reset(); }
  std::optional<T> value;
};

// What a future reads from its record: lock-free (a complete record's fields are final).
inline FutureStatus StatusOf(const FutureRecord* record) {
  return record == nullptr ? kFutureStatusInvalid
                           : record->status.load(std::memory_order_acquire);
}
inline int ErrorOf(const FutureRecord* record) {
  const FutureStatus status = StatusOf(record);
  return status == kFutureStatusComplete ? record->error
                                         : status == kFutureStatusPending ? 0 : -1;
}
inline std::string ErrorMessageOf(const FutureRecord* record) {
  const FutureStatus status = StatusOf(record);
  return status == kFutureStatusComplete  ? record->error_msg
         : status == kFutureStatusPending ? std::string()
                                          : std::string("Invalid Future");
}
inline const void* ResultOf(const FutureRecord* record) {
  return StatusOf(record) == kFutureStatusComplete ? record->result : nullptr;
}

// One more holder (kHolder or kHandle), taken by one that holds the record already.
inline void Retain(FutureRecord* record, std::uint64_t unit) {
  record->counts.fetch_add(unit, std::memory_order_relaxed);
}

// Drops a holder taken by Retain; the last one frees the future (taking its api's mutex,
// so never under that or the record's mutex) and deletes the record.
void Release(FutureRecord* record, std::uint64_t unit);

}  // namespace nimbus::future_internal
