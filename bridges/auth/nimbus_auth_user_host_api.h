// NimbusAuthUserHostApi: the UI side's calls on the signed-in user of an app.
#ifndef BRIDGES_AUTH_NIMBUS_AUTH_USER_HOST_API_H_
#define BRIDGES_AUTH_NIMBUS_AUTH_USER_HOST_API_H_

#include <string>

#include "bridges/auth/action_code_messages.h"
#include "bridges/auth/auth_bridge_nimbus_app.h"
#include "bridges/auth/auth_types.h"
#include "bridges/auth/credential_messages.h"
#include "bridges/auth/request_messages.h"
#include "bridges/auth/user_messages.h"
#include "embedding/binary_messenger.h"
#include "embedding/encodable_value.h"

namespace nimbus_auth_windows {

// Operations in channel order; the contract is NimbusAuthHostApi's.
class NimbusAuthUserHostApi {
 public:
  // Virtual, so that an implementation can be destroyed through a pointer to this interface.
  virtual ~NimbusAuthUserHostApi() = default;
  // No operation takes a user: the app alone selects whose account is meant. DoneFn reports just
  // success or an error, so no user record comes back.
  virtual void Delete(const AuthBridgeNimbusApp& app, DoneFn result) = 0;
  virtual void GetIdToken(const AuthBridgeNimbusApp& app, bool force_refresh,
                          ResultFn<BridgeIdTokenResult> result) = 0;
  // The credential arrives as an untyped map, so its shape is not checked by the signature; an
  // implementation has to validate it before use.
  virtual void LinkWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                                  ResultFn<BridgeUserCredential> result) = 0;
  // Unlike the credential form, this takes a typed record whose provider id is required, while
  // scopes and custom parameters may be absent.
  virtual void LinkWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider& sign_in_provider,
                                ResultFn<BridgeUserCredential> result) = 0;
  virtual void ReauthenticateWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                                            ResultFn<BridgeUserCredential> result) = 0;
  virtual void ReauthenticateWithProvider(const AuthBridgeNimbusApp& app,
                                          const BridgeSignInProvider& sign_in_provider,
                                          ResultFn<BridgeUserCredential> result) = 0;
  // BridgeUserDetails pairs the user's info with the list of provider entries, so the caller can
  // replace its whole copy of the user.
  virtual void Reload(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserDetails> result) = 0;
  // The settings are a pointer because they are optional: null stands for a call without them, so
  // check before dereferencing.
  virtual void SendEmailVerification(const AuthBridgeNimbusApp& app,
                                     const BridgeActionCodeSettings* action_code_settings, DoneFn result) = 0;
  virtual void Unlink(const AuthBridgeNimbusApp& app, const std::string& provider_id,
                      ResultFn<BridgeUserCredential> result) = 0;
  virtual void UpdateEmail(const AuthBridgeNimbusApp& app, const std::string& new_email,
                           ResultFn<BridgeUserDetails> result) = 0;
  virtual void UpdatePassword(const AuthBridgeNimbusApp& app, const std::string& new_password,
                              ResultFn<BridgeUserDetails> result) = 0;
  // Takes a credential map, not the new number as a string, unlike UpdateEmail and UpdatePassword.
  virtual void UpdatePhoneNumber(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                                 ResultFn<BridgeUserDetails> result) = 0;
  virtual void UpdateProfile(const AuthBridgeNimbusApp& app, const BridgeUserProfile& profile,
                             ResultFn<BridgeUserDetails> result) = 0;
  // Answers through DoneFn where UpdateEmail answers with user details, so the caller gets no
  // changed user from this call. The settings may be null here too.
  virtual void VerifyBeforeUpdateEmail(const AuthBridgeNimbusApp& app, const std::string& new_email,
                                       const BridgeActionCodeSettings* action_code_settings, DoneFn result) = 0;

  // As NimbusAuthHostApi::SetUp, on "...nimbus_auth_platform_interface.NimbusAuthUserHostApi.<op>".
  static void SetUp(tessera::BinaryMessenger* messenger, NimbusAuthUserHostApi* api);
  // Both overloads take `api` as a raw pointer and do not own it: the plugin passes itself and is
  // then owned by the registrar. It must stay alive for as long as calls can arrive.
  static void SetUp(tessera::BinaryMessenger* messenger, NimbusAuthUserHostApi* api, const std::string& suffix);
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_NIMBUS_AUTH_USER_HOST_API_H_
