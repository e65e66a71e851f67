// AuthData: the internal state of one Auth, shared by the Auth, its User handles, the
// jobs on its scheduler and its refresh worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nimbus/auth/user.h"
#include "nimbus/auth/user_record.h"
#include "nimbus/future/reference_counted_future_impl.h"
#include "nimbus/sched/plain_mutex.h"
#include "nimbus/sched/semaphore.h"
#include "nimbus/sched/thread_annotations.h"

namespace nimbus {
class App;
}  // namespace nimbus

namespace nimbus::auth {

class Auth;
class AuthPlatformState;
class AuthStateListener;
class IdTokenListener;
class ProviderFlows;

// Last-result slot of each operation.
enum AuthApiFunction : int {
  kAuthFn_FetchProvidersForEmail = 0,
  kAuthFn_SignInWithCustomToken,
  kAuthFn_SignInWithCredential,
  kAuthFn_SignInAndRetrieveDataWithCredential,
  kAuthFn_SignInAnonymously,
  kAuthFn_SignInWithEmailAndPassword,
  kAuthFn_SignInWithProvider,
  kAuthFn_CreateUserWithEmailAndPassword,
  kAuthFn_SendPasswordResetEmail,
  kUserFn_GetToken,
  kUserFn_UpdateEmail,
  kUserFn_UpdatePassword,
  kUserFn_Reauthenticate,
  kUserFn_ReauthenticateAndRetrieveData,
  kUserFn_SendEmailVerification,
  kUserFn_VerifyBeforeUpdateEmail,
  kUserFn_Unused16,
  kUserFn_UpdateUserProfile,
  kUserFn_LinkWithCredential,
  kUserFn_LinkWithProvider,
  kUserFn_ReauthenticateWithProvider,
  kUserFn_Unlink,
  kUserFn_UpdatePhoneNumberCredential,
  kUserFn_Reload,
  kUserFn_Delete,
  kInternalFn_GetTokenForRefresher,
  kInternalFn_GetTokenForFunctionRegistry,
  kAuthFn_VerifyPasswordResetCode,
  kAuthFn_ConfirmPasswordReset,
  kAuthFn_CheckActionCode,
  kAuthFn_ApplyActionCode,
  kAuthFn_SendSignInLinkToEmail,
  kAuthFn_SignInWithEmailLink,
  kAuthFnCount,  // 33
};

// Lock order: registry lock, destructing_mutex, listeners_mutex, the refresh worker's
// lock, user_mutex, the refresh listener's lock. Listener callbacks run with none of them
// held but destructing_mutex (during the pass after the initial load).
struct AuthData {
  AuthData();
  ~AuthData();
  AuthData(const AuthData&) = delete;
  AuthData& operator=(const AuthData&) = delete;

  App* app = nullptr;
  Auth* auth = nullptr;
  ReferenceCountedFutureImpl futures;
  std::string api_identifier;
  User current_user;
  std::unique_ptr<AuthPlatformState> platform;

  // Guards user_record and provider_entries. Never held while a request runs.
  PlainMutex user_mutex;
  // null: nobody signed in
  std::unique_ptr<UserRecord> user_record NIMBUS_GUARDED_BY(user_mutex);
  std::vector<std::unique_ptr<UserInfoInterfaceImpl>> provider_entries
      NIMBUS_GUARDED_BY(user_mutex);
  // Counts every sign-in and sign-out that changed user_record, so a result started
  // earlier can tell whether the user it read is still the one in place.
  std::uint64_t user_changes NIMBUS_GUARDED_BY(user_mutex) = 0;

  // Guards both lists, load_pending and the notifying turn; never held during a callback.
  PlainMutex listeners_mutex;
  std::vector<AuthStateListener*> state_listeners NIMBUS_GUARDED_BY(listeners_mutex);
  std::vector<IdTokenListener*> token_listeners NIMBUS_GUARDED_BY(listeners_mutex);
  bool load_pending NIMBUS_GUARDED_BY(listeners_mutex) = true;
  // Listener callbacks run one at a time: the thread holding the turn makes them, and a
  // notification a callback causes nests on that thread (depth counts the levels).
  std::thread::id notifying_thread NIMBUS_GUARDED_BY(listeners_mutex);
  int notifying_depth NIMBUS_GUARDED_BY(listeners_mutex) = 0;
  // The listeners being called right now (on notifying_thread), innermost last.
  std::vector<const void*> calls_in_flight NIMBUS_GUARDED_BY(listeners_mutex);
  // Notified when the turn is given back and when a call ends.
  std::condition_variable listeners_changed;
  // CurrentUser callers blocked until the initial load ends; teardown posts each and
  // waits for the list to empty before freeing what they touch.
  std::vector<Semaphore*> current_user_waiters NIMBUS_GUARDED_BY(listeners_mutex);
  bool waiters_released NIMBUS_GUARDED_BY(listeners_mutex) = false;
  std::condition_variable waiters_left;

  // Taken by the current-token hook.
  PlainMutex token_mutex;

  // The browser flows of provider sign-in; shut down by teardown before its wait. Owned
  // by the Auth, which sets it before any operation runs and frees it after this record.
  ProviderFlows* provider_flows = nullptr;

  PlainMutex destructing_mutex;
  bool destructing NIMBUS_GUARDED_BY(destructing_mutex) = false;
};

}  // namespace nimbus::auth
