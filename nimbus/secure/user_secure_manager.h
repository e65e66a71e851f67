// UserSecureManager: asynchronous load, save and delete of secure user data.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "nimbus/future/future.h"
#include "nimbus/future/reference_counted_future_impl.h"
#include "nimbus/sched/scheduler.h"
#include "nimbus/secure/safe_reference.h"
#include "nimbus/secure/user_secure_internal.h"

namespace nimbus::app::secure {

// Error codes of the manager's futures.
enum UserSecureError : int {
  kUserSecureErrorNone = 0,
  // Nothing (or an empty value) could be read.
  kUserSecureErrorNoData = 1,
  // A later request of the same kind was made before this one started; it never ran.
  kUserSecureErrorSuperseded = 2,
};

// Operation kinds, also the future api's last-result slots.
enum UserSecureFn : int {
  kUserSecureFnLoad = 0,
  kUserSecureFnSave = 1,
  kUserSecureFnDelete = 2,
  kUserSecureFnDeleteAll = 3,
  kUserSecureFnCount = 4,
};

// Runs every operation on one worker thread shared by all managers, one at a time in
// the order they were requested. A new request of a kind supersedes the previous request of
// that kind if it has not started yet (it never runs); that earlier future completes with
// kUserSecureErrorSuperseded. Methods may be called from any thread.
class UserSecureManager {
 public:
  // Stores in the Credential Manager under app_id + ".nimbus." + domain.
  UserSecureManager(const std::string& domain, const std::string& app_id);
  // Uses the given back end (owned).
  explicit UserSecureManager(std::unique_ptr<UserSecureInternal> backend);
  UserSecureManager(const UserSecureManager&) = delete;
  UserSecureManager& operator=(const UserSecureManager&) = delete;
  // Waits for an operation that is running, drops the queued ones (their futures are
  // left pending and then detached), and shuts the shared worker down when this is the
  // last manager. Not concurrently with the other methods, and not from a completion
  // callback of this manager's futures.
  ~UserSecureManager();

  // Completes with kUserSecureErrorNone and the stored text, or kUserSecureErrorNoData,
  // an empty text and a message naming the key when nothing (or "") is stored.
  Future<std::string> LoadUserData(const std::string& key);
  // Complete with kUserSecureErrorNone once done; back-end failures are only logged.
  Future<void> SaveUserData(const std::string& key, const std::string& data);
  Future<void> DeleteUserData(const std::string& key);
  Future<void> DeleteAllData();

  // The message of a failed load.
  static std::string NoDataMessage(const std::string& key);
  static const char kSupersededMessage[];

 private:
  struct PendingRequest;
  // Supersedes the previous request of `kind` (if it has not started) and remembers
  // `pending` in its place. Never blocks on the worker.
  void Remember(int kind, std::shared_ptr<PendingRequest> pending);
  template <typename T>
  Future<T> Start(int kind, const std::string& key, const std::string& data);

  ReferenceCountedFutureImpl future_api_{kUserSecureFnCount};
  std::unique_ptr<UserSecureInternal> backend_;
  Scheduler* scheduler_;  // shared by all managers; one reference held
  std::mutex requests_mutex_;
  std::array<std::shared_ptr<PendingRequest>, kUserSecureFnCount> requests_;  // guarded
  SafeReference<UserSecureManager> safe_this_{this};
};

}  // namespace nimbus::app::secure
