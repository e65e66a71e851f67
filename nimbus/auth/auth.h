// Auth: the auth client of one App: sign-in, the current user, and change listeners.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nimbus/auth/action_code.h"
#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/credential.h"
#include "nimbus/auth/listener.h"
#include "nimbus/auth/user.h"
#include "nimbus/future/future.h"

namespace nimbus {
class App;
}  // namespace nimbus

namespace nimbus::auth {

struct AuthComponents;
struct AuthData;
class AuthPlatformState;
class FederatedAuthProvider;

// Exactly one per App, created by GetAuth and kept in a process-wide registry. Delete
// it before its App; if the App goes first, the Auth is torn down then (with a warning)
// and stays allocated but empty: its operations answer invalid futures or empty values.
// Every operation may be called from any thread. Asynchronous operations return at once;
// their network work runs as jobs, in submission order, on the Auth's scheduler thread,
// which also completes the futures and runs the listeners they notify.
class Auth {
 public:
  // The Auth of `app`, created on the first call; null (the misuse logged) for a
  // null app. `init_result` (when given) gets 0 whenever an Auth is returned.
  // std::system_error when the refresh thread cannot start.
  static Auth* GetAuth(App* app, int* init_result = nullptr);

  // Waits for pending operations to finish, then tears down (once).
  ~Auth();
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // The App. Calling it after teardown is a fatal check.
  App& app();

  // The signed-in user (valid) or an invalid handle. Blocks until the initial load of
  // the stored user has been announced, or until the Auth is torn down (then invalid);
  // teardown waits for such callers to return. Must not be called from a listener
  // callback before the announcement, nor on the scheduler thread before it.
  User CurrentUser();

  // Listener registration. Adding after the initial load calls the listener once at
  // once, on this thread. A listener registered twice is kept once. Removing one that is
  // not registered does nothing. Listeners are not owned.
  void AddAuthStateListener(AuthStateListener* listener);
  void RemoveAuthStateListener(AuthStateListener* listener);
  void AddIdTokenListener(IdTokenListener* listener);
  void RemoveIdTokenListener(IdTokenListener* listener);

  // The language sent with mails the server sends; null or UseAppLanguage: none.
  void SetLanguageCode(const char* language_code);
  void UseAppLanguage();
  std::string language_code() const;

  // Sends every later request to the emulator at host:port.
  void UseEmulator(std::string host, std::uint32_t port);

  // Sign-in operations; each files its future as its operation's last result. Local
  // checks (missing e-mail 37, password 38, custom token 2) fail the future at once. An
  // e-mail link credential is checked as SignInWithEmailLink checks its arguments.
  Future<AuthResult> SignInWithEmailAndPassword(const char* email, const char* password);
  Future<AuthResult> CreateUserWithEmailAndPassword(const char* email, const char* password);
  // An anonymous user already signed in is returned without a request.
  Future<AuthResult> SignInAnonymously();
  Future<AuthResult> SignInWithCustomToken(const char* token);
  Future<User> SignInWithCredential(const Credential& credential);
  Future<AuthResult> SignInAndRetrieveDataWithCredential(const Credential& credential);
  // Signs in with a federated provider (a FederatedOAuthProvider) in the system browser:
  // the provider's page opens there and the browser comes back to a loopback address of
  // this process. Fails at once with 59 for an empty provider id (or another kind of
  // provider) and with 7 while another provider flow of this Auth is pending. The
  // browser's refusal, SignOut, a new sign-in, teardown and the timeout end the flow
  // with 58 (cancelled); an identity service without the flow fails with 25. Otherwise
  // like the other sign-ins; the result carries the provider's profile, its id and
  // whether the account is new. A null provider is reported as misuse; invalid future.
  Future<AuthResult> SignInWithProvider(FederatedAuthProvider* provider);
  Future<FetchProvidersResult> FetchProvidersForEmail(const char* email);
  Future<void> SendPasswordResetEmail(const char* email);

  // E-mail actions, run like the sign-in operations (any thread, one job each, the
  // future filed as the operation's last result). A missing code fails with 27 (invalid
  // action code) at once; the server's codes otherwise (expired 26, used or unknown 27);
  // a 200 without what the operation reads fails with 1.
  // The e-mail address a password-reset code was sent to, without using the code; a
  // code of another kind fails with 27.
  Future<std::string> VerifyPasswordResetCode(const char* code);
  // Uses the code (once) and sets the new password; a missing code fails with 27 before
  // a missing password with 38. The signed-in user, whoever it is, stays as it is.
  Future<void> ConfirmPasswordReset(const char* code, const char* new_password);
  // What the code is for, without using it. For a change of address or a recovery,
  // `email` is the address the account ends up with, `previous_email` the one it leaves.
  Future<ActionCodeInfo> CheckActionCode(const char* code);
  // Uses a verify-e-mail or change-of-address code. When the answer arrives and its
  // account is the signed-in user's, the user's e-mail, verified flag, name, photo,
  // password flag and providers are updated as a reload updates them, the ID-token
  // listeners are told (the auth state stays) and the user is stored. With nobody or
  // somebody else signed in, no user changes.
  Future<void> ApplyActionCode(const char* code);
  // Mails a sign-in link for `email` leading to settings.url, in the language set as for
  // SendPasswordResetEmail; fails at once with 37 for a missing e-mail, then 49 (missing
  // continue URI) for an empty URL, then 48 (invalid continue URI) when the link is not
  // to be handled in the app.
  Future<void> SendSignInLinkToEmail(const char* email, const ActionCodeSettings& settings);
  // Signs in (creating the account if needed) with a link sent to `email`, like the other
  // sign-ins. A missing e-mail fails with 37, then a link that IsSignInWithEmailLink
  // refuses with 27, both before any request; a link mailed to another address: 11.
  Future<AuthResult> SignInWithEmailLink(const char* email, const char* link);
  // True when `link`, or the (percent-decoded) link in its `link` query parameter, has
  // mode=signIn and a non-empty oobCode in the same query; false for null or any other
  // text. Pure; any thread.
  static bool IsSignInWithEmailLink(const char* link);

  // Signs out locally (no request), notifying on this thread when somebody was signed in.
  // Ends a pending provider flow.
  void SignOut();

  // How long a provider flow (sign-in, link, reauthentication) waits for the browser to
  // come back; default 5 minutes. Applies to flows started later. Any thread.
  void set_provider_sign_in_timeout(std::chrono::milliseconds timeout);
  // Replaces the system browser of later provider flows (tests, or an app showing the
  // page in a browser of its own); null restores it. The opener runs on the scheduler
  // thread with the page's address and returns false when it could not open it.
  void SetBrowserOpener(std::function<bool(const std::string& url)> opener);

  // The latest future of each operation (invalid before the first call).
  Future<AuthResult> SignInWithEmailAndPasswordLastResult();
  Future<AuthResult> CreateUserWithEmailAndPasswordLastResult();
  Future<AuthResult> SignInAnonymouslyLastResult();
  Future<AuthResult> SignInWithCustomTokenLastResult();
  Future<User> SignInWithCredentialLastResult();
  Future<AuthResult> SignInAndRetrieveDataWithCredentialLastResult();
  Future<AuthResult> SignInWithProviderLastResult();
  Future<FetchProvidersResult> FetchProvidersForEmailLastResult();
  Future<void> SendPasswordResetEmailLastResult();
  Future<std::string> VerifyPasswordResetCodeLastResult();
  Future<void> ConfirmPasswordResetLastResult();
  Future<ActionCodeInfo> CheckActionCodeLastResult();
  Future<void> ApplyActionCodeLastResult();
  Future<void> SendSignInLinkToEmailLastResult();
  Future<AuthResult> SignInWithEmailLinkLastResult();

  // Internal state for the client's own components; null after teardown.
  AuthData* auth_data() { return auth_data_.get(); }

  // The Auth of `app` if one exists (never creates one). Any thread.
  static Auth* FindAuth(const App* app);

 private:
  Auth(App* app, std::unique_ptr<AuthPlatformState> platform);
  void InitPlatformAuth();
  void DestroyPlatformAuth();
  void DeleteInternal();
  static void OnAppCleanup(void* object);

  App* const app_;
  std::mutex teardown_mutex_;  // serialises DeleteInternal callers
  std::unique_ptr<AuthData> auth_data_;
  // The workers the state names but does not own; freed by teardown after the state that
  // names them.
  std::unique_ptr<AuthComponents> components_;
};

// Notification passes: each listener registered when the pass starts and still registered
// at its turn is called once, in list order, without the listeners lock. One pass at a
// time per Auth (a pass a callback causes runs inside it). Any thread; blocks while
// another thread's pass runs.
void NotifyAuthStateListeners(AuthData* auth_data);
void NotifyIdTokenListeners(AuthData* auth_data);
// Both passes, unless the Auth is being torn down; ends the initial load.
void NotifyAuthAndIdTokenListeners(AuthData* auth_data);

}  // namespace nimbus::auth
