// NimbusAuthHostApi: the UI side's calls on an app's auth (listeners, sign-in, e-mails, settings).
#ifndef BRIDGES_AUTH_NIMBUS_AUTH_HOST_API_H_
#define BRIDGES_AUTH_NIMBUS_AUTH_HOST_API_H_

#include <cstdint>
#include <string>

#include "bridges/auth/action_code_messages.h"
#include "bridges/auth/auth_bridge_nimbus_app.h"
#include "bridges/auth/auth_types.h"
#include "bridges/auth/credential_messages.h"
#include "bridges/auth/request_messages.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"

namespace nimbus_auth_windows {

// Operations in channel order. Each is called on the platform thread with its
// arguments already checked, and calls its result function exactly once
// (from any thread, possibly later). Pointer arguments are optional (null =
// absent). An operation may throw a standard exception only before it has
// arranged its reply; the channel answers that with an argument error.
class NimbusAuthHostApi {
 public:
  virtual ~NimbusAuthHostApi() = default;
  virtual void RegisterIdTokenListener(const AuthBridgeNimbusApp& app, ResultFn<std::string> result) = 0;
  virtual void RegisterAuthStateListener(const AuthBridgeNimbusApp& app, ResultFn<std::string> result) = 0;
  virtual void UseEmulator(const AuthBridgeNimbusApp& app, const std::string& host, int64_t port,
                           DoneFn result) = 0;
  virtual void ApplyActionCode(const AuthBridgeNimbusApp& app, const std::string& code, DoneFn result) = 0;
  virtual void CheckActionCode(const AuthBridgeNimbusApp& app, const std::string& code,
                               ResultFn<BridgeActionCodeInfo> result) = 0;
  virtual void ConfirmPasswordReset(const AuthBridgeNimbusApp& app, const std::string& code,
                                    const std::string& new_password, DoneFn result) = 0;
  virtual void CreateUserWithEmailAndPassword(const AuthBridgeNimbusApp& app, const std::string& email,
                                              const std::string& password,
                                              ResultFn<BridgeUserCredential> result) = 0;
  virtual void SignInAnonymously(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserCredential> result) = 0;
  virtual void SignInWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                                    ResultFn<BridgeUserCredential> result) = 0;
  virtual void SignInWithCustomToken(const AuthBridgeNimbusApp& app, const std::string& token,
                                     ResultFn<BridgeUserCredential> result) = 0;
  virtual void SignInWithEmailAndPassword(const AuthBridgeNimbusApp& app, const std::string& email,
                                          const std::string& password, ResultFn<BridgeUserCredential> result) = 0;
  virtual void SignInWithEmailLink(const AuthBridgeNimbusApp& app, const std::string& email,
                                   const std::string& email_link, ResultFn<BridgeUserCredential> result) = 0;
  virtual void SignInWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider& sign_in_provider,
                                  ResultFn<BridgeUserCredential> result) = 0;
  virtual void SignOut(const AuthBridgeNimbusApp& app, DoneFn result) = 0;
  virtual void FetchSignInMethodsForEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                                          ResultFn<tessera::EncodableList> result) = 0;
  virtual void SendPasswordResetEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                                      const BridgeActionCodeSettings* action_code_settings, DoneFn result) = 0;
  virtual void SendSignInLinkToEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                                     const BridgeActionCodeSettings& action_code_settings, DoneFn result) = 0;
  virtual void SetLanguageCode(const AuthBridgeNimbusApp& app, const std::string* language_code,
                               ResultFn<std::string> result) = 0;
  virtual void SetSettings(const AuthBridgeNimbusApp& app, const BridgeNimbusAuthSettings& settings,
                           DoneFn result) = 0;
  virtual void VerifyPasswordResetCode(const AuthBridgeNimbusApp& app, const std::string& code,
                                       ResultFn<std::string> result) = 0;
  virtual void VerifyPhoneNumber(const AuthBridgeNimbusApp& app, const BridgeVerifyPhoneNumberRequest& request,
                                 ResultFn<std::string> result) = 0;
  virtual void RevokeTokenWithAuthorizationCode(const AuthBridgeNimbusApp& app,
                                                const std::string& authorization_code, DoneFn result) = 0;

  // Installs a handler per operation on `messenger` (or removes them when `api`
  // is null), on "dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthHostApi.<op>"
  // with ".<suffix>" when not empty. Platform thread; `api` must outlive the handlers.
  static void SetUp(tessera::BinaryMessenger* messenger, NimbusAuthHostApi* api);
  static void SetUp(tessera::BinaryMessenger* messenger, NimbusAuthHostApi* api, const std::string& suffix);
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_NIMBUS_AUTH_HOST_API_H_
