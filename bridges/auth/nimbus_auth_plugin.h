// NimbusAuthPlugin: answers the auth host APIs over each app's auth client.
#ifndef BRIDGES_AUTH_NIMBUS_AUTH_PLUGIN_H_
#define BRIDGES_AUTH_NIMBUS_AUTH_PLUGIN_H_

#include <memory>
#include <vector>

#include "bridges/auth/auth_event_streams.h"
#include "bridges/auth/nimbus_auth_host_api.h"
#include "bridges/auth/nimbus_auth_user_host_api.h"
#include "embedding/binary_messenger.h"
#include "embedding/plugin_registrar.h"
#include "embedding/plugin_registrar_windows.h"

namespace nimbus_auth_windows {

inline constexpr char kLibraryName[] = "tessera-nimbus-auth";
inline constexpr char kLibraryVersion[] = "5.7.0";

// Every call names its app; the app and its auth are looked up anew each time.
// A name without an app is answered with the error "app-not-found", never by
// creating one. Operations start on the platform thread and answer later from
// the auth client's worker thread (or at once when the answer is known).
// Destroying the plugin (at engine end) first detaches every listener its
// event streams attached, so no auth thread sends through a messenger that goes
// away with it.
class NimbusAuthPlugin : public tessera::Plugin, public NimbusAuthHostApi, public NimbusAuthUserHostApi {
 public:
  // Creates the plugin (which makes the runtime log everything), installs both
  // host APIs on the registrar's messenger, hands the plugin to the registrar
  // and registers the library version. Platform thread; once per registrar.
  static void RegisterWithRegistrar(tessera::PluginRegistrarWindows* registrar);

  // `messenger` carries the event channels; it must outlive the plugin.
  // Platform thread.
  explicit NimbusAuthPlugin(tessera::BinaryMessenger* messenger);
  ~NimbusAuthPlugin() override;
  NimbusAuthPlugin(const NimbusAuthPlugin&) = delete;
  NimbusAuthPlugin& operator=(const NimbusAuthPlugin&) = delete;

  // NimbusAuthHostApi.
  void RegisterIdTokenListener(const AuthBridgeNimbusApp& app, ResultFn<std::string> result) override;
  void RegisterAuthStateListener(const AuthBridgeNimbusApp& app, ResultFn<std::string> result) override;
  void UseEmulator(const AuthBridgeNimbusApp& app, const std::string& host, int64_t port, DoneFn result) override;
  void ApplyActionCode(const AuthBridgeNimbusApp& app, const std::string& code, DoneFn result) override;
  void CheckActionCode(const AuthBridgeNimbusApp& app, const std::string& code,
                       ResultFn<BridgeActionCodeInfo> result) override;
  void ConfirmPasswordReset(const AuthBridgeNimbusApp& app, const std::string& code, const std::string& new_password,
                            DoneFn result) override;
  void CreateUserWithEmailAndPassword(const AuthBridgeNimbusApp& app, const std::string& email,
                                      const std::string& password, ResultFn<BridgeUserCredential> result) override;
  void SignInAnonymously(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserCredential> result) override;
  void SignInWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                            ResultFn<BridgeUserCredential> result) override;
  void SignInWithCustomToken(const AuthBridgeNimbusApp& app, const std::string& token,
                             ResultFn<BridgeUserCredential> result) override;
  void SignInWithEmailAndPassword(const AuthBridgeNimbusApp& app, const std::string& email,
                                  const std::string& password, ResultFn<BridgeUserCredential> result) override;
  void SignInWithEmailLink(const AuthBridgeNimbusApp& app, const std::string& email, const std::string& email_link,
                           ResultFn<BridgeUserCredential> result) override;
  void SignInWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider& sign_in_provider,
                          ResultFn<BridgeUserCredential> result) override;
  void SignOut(const AuthBridgeNimbusApp& app, DoneFn result) override;
  void FetchSignInMethodsForEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                                  ResultFn<tessera::EncodableList> result) override;
  void SendPasswordResetEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                              const BridgeActionCodeSettings* action_code_settings, DoneFn result) override;
  void SendSignInLinkToEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                             const BridgeActionCodeSettings& action_code_settings, DoneFn result) override;
  void SetLanguageCode(const AuthBridgeNimbusApp& app, const std::string* language_code,
                       ResultFn<std::string> result) override;
  void SetSettings(const AuthBridgeNimbusApp& app, const BridgeNimbusAuthSettings& settings,
                   DoneFn result) override;
  void VerifyPasswordResetCode(const AuthBridgeNimbusApp& app, const std::string& code,
                               ResultFn<std::string> result) override;
  void VerifyPhoneNumber(const AuthBridgeNimbusApp& app, const BridgeVerifyPhoneNumberRequest& request,
                         ResultFn<std::string> result) override;
  void RevokeTokenWithAuthorizationCode(const AuthBridgeNimbusApp& app, const std::string& authorization_code,
                                        DoneFn result) override;

  // NimbusAuthUserHostApi: every operation acts on the app's current user.
  void Delete(const AuthBridgeNimbusApp& app, DoneFn result) override;
  void GetIdToken(const AuthBridgeNimbusApp& app, bool force_refresh, ResultFn<BridgeIdTokenResult> result) override;
  void LinkWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                          ResultFn<BridgeUserCredential> result) override;
  void LinkWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider& sign_in_provider,
                        ResultFn<BridgeUserCredential> result) override;
  void ReauthenticateWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                                    ResultFn<BridgeUserCredential> result) override;
  void ReauthenticateWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider& sign_in_provider,
                                  ResultFn<BridgeUserCredential> result) override;
  void Reload(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserDetails> result) override;
  void SendEmailVerification(const AuthBridgeNimbusApp& app, const BridgeActionCodeSettings* action_code_settings,
                             DoneFn result) override;
  void Unlink(const AuthBridgeNimbusApp& app, const std::string& provider_id,
              ResultFn<BridgeUserCredential> result) override;
  void UpdateEmail(const AuthBridgeNimbusApp& app, const std::string& new_email,
                   ResultFn<BridgeUserDetails> result) override;
  void UpdatePassword(const AuthBridgeNimbusApp& app, const std::string& new_password,
                      ResultFn<BridgeUserDetails> result) override;
  void UpdatePhoneNumber(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                         ResultFn<BridgeUserDetails> result) override;
  void UpdateProfile(const AuthBridgeNimbusApp& app, const BridgeUserProfile& profile,
                     ResultFn<BridgeUserDetails> result) override;
  void VerifyBeforeUpdateEmail(const AuthBridgeNimbusApp& app, const std::string& new_email,
                               const BridgeActionCodeSettings* action_code_settings, DoneFn result) override;

 private:
  // Installs a fresh stream handler on the app's channel of `kind` (replacing,
  // and so detaching, the one before) and answers the channel name.
  void RegisterStream(const AuthBridgeNimbusApp& app, StreamListenerSlot::Kind kind, ResultFn<std::string> result);

  tessera::BinaryMessenger* messenger_;
  // The listener slot of every stream handler installed; a handler owns its
  // slot, so a replaced handler's entry expires.
  std::vector<std::weak_ptr<StreamListenerSlot>> stream_slots_;
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_NIMBUS_AUTH_PLUGIN_H_
