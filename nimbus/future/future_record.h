// The record of one future, shared by its api, handles and futures. Internal to futures.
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
  CallbackEntry(CallbackEntry&& other) noexcept { *this = std::move(other); }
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

// The record of one future. Its memory is shared (std::shared_ptr) by the api, while the
// future is live, and by every handle and future pointing at it, so it stays readable
// after the future was freed or its api destroyed. `counts` has the holders that
// keep the future itself alive: the last one going frees it (unlinks it from its api:
// kFutureStatusInvalid from then on) unless callbacks are still registered. A callback's
// view of its future points at the record without sharing it (its copies share the
// running completion's share).
struct FutureRecord {
  FutureRecord() = default;
  FutureRecord(const FutureRecord&) = delete;
  FutureRecord& operator=(const FutureRecord&) = delete;
  virtual ~FutureRecord() = default;

  // Destroys a result stored with the record, once the future is freed.
  virtual void DestroyResult() { data.reset(); }

  // Two counts in one word, so that a handle takes or drops both in one step. The low
  // half counts handles, futures, last-result slots, running completions,
  // ReferenceFuture's and proxies (of their source); the high half those of them that the
  // api reports at its destruction: handles and ReferenceFuture's (futures and slots are
  // let go silently). Taken without a lock; a reference count that reaches zero is
  // checked again under the api's mutex, where references are also taken from nothing.
  std::atomic<std::uint64_t> counts{0};
  static constexpr std::uint64_t kReference = 1;
  static constexpr std::uint64_t kReportedReference = kReference + (std::uint64_t{1} << 32);
  static std::uint32_t ReferencesIn(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts);
  }
  static std::uint32_t ReportedIn(std::uint64_t counts) {
    return static_cast<std::uint32_t>(counts >> 32);
  }
  std::uint32_t references() const { return ReferencesIn(counts.load(std::memory_order_acquire)); }
  // Drops one reference (`reported`: a handle's); true when it was the last one.
  bool DropReference(bool reported) {
    return ReferencesIn(counts.fetch_sub(reported ? kReportedReference : kReference,
                                         std::memory_order_acq_rel)) == 1;
  }
  // Pending, then complete (stored with release once error, message and result are
  // final), or invalid once freed. Read without a lock.
  std::atomic<FutureStatus> status{kFutureStatusPending};
  // The api while the record is live (and, for the api's unknown-id record, until the
  // api is destroyed); null once freed or the api is gone.
  std::atomic<ReferenceCountedFutureImpl*> owner{nullptr};
  std::uint64_t id = 0;     // final once allocated
  void* result = nullptr;   // the result storage (final once allocated)
  std::shared_ptr<void> data;  // the owner of a result stored elsewhere
  int error = 0;            // final once complete
  std::string error_msg;    // final once complete

  // Guards what follows. Taken after the api's mutex, never before it; never while
  // user code runs but the populate step of Complete.
  std::mutex mutex;
  // Allocated and not yet freed: written under the api's mutex and `mutex`, so either
  // is enough to read it.
  bool live = false;
  CallbackEntry single;                 // the single callback
  std::vector<CallbackEntry> callbacks;  // the list, run after the single one
  std::shared_ptr<FutureRecord> source;  // for a proxy: the future it completes with
  std::vector<std::weak_ptr<FutureRecord>> proxies;  // those completing with this one

  // Guarded by the api's mutex: its list of live records, and its share of the memory.
  FutureRecord* prev = nullptr;
  FutureRecord* next = nullptr;
  std::shared_ptr<FutureRecord> self;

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

// One more holder; `reported` for a handle. Any thread, any record.
inline void Retain(FutureRecord* record, bool reported) {
  record->counts.fetch_add(
      reported ? FutureRecord::kReportedReference : FutureRecord::kReference,
      std::memory_order_relaxed);
}

// Drops a holder taken by Retain; the last one frees the future (taking its api's mutex,
// so never under that or the record's mutex).
void Release(const std::shared_ptr<FutureRecord>& record, bool reported);

}  // namespace nimbus::future_internal
