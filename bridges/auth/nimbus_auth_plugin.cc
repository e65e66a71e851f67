// NimbusAuthPlugin: registration and the operations over each app's auth client.
#include "bridges/auth/nimbus_auth_plugin.h"

#include <memory>
#include <optional>
#include <utility>

#include "nimbus/app/app.h"
#include "nimbus/log/log.h"

namespace nimbus_auth_windows {
namespace {

// The app a call names, or the error to answer with. A missing app is never created here.
nimbus::App* FindApp(const AuthBridgeNimbusApp& app, std::optional<TesseraError>* error) {
  nimbus::App* found = nimbus::App::GetInstance(app.app_name().c_str());
  if (found == nullptr) {
    *error = TesseraError("app-not-found", "No Nimbus app named \"" + app.app_name() +
                                               "\" exists; create it with initializeApp before using auth.");
  }
  return found;
}

TesseraError NotBuilt() {
  return TesseraError("unavailable", "The auth client is not part of this build.");
}

template <typename Result>
void Pending(const AuthBridgeNimbusApp& app, const Result& result) {
  std::optional<TesseraError> error;
  if (FindApp(app, &error) == nullptr) {
    result(std::move(*error));
    return;
  }
  result(NotBuilt());
}

}  // namespace

void NimbusAuthPlugin::RegisterWithRegistrar(tessera::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<NimbusAuthPlugin>(registrar->messenger());
  NimbusAuthHostApi::SetUp(registrar->messenger(), plugin.get());
  NimbusAuthUserHostApi::SetUp(registrar->messenger(), plugin.get());
  registrar->AddPlugin(std::move(plugin));
  nimbus::App::RegisterLibrary(kLibraryName, kLibraryVersion);
}

NimbusAuthPlugin::NimbusAuthPlugin(tessera::BinaryMessenger* messenger) : messenger_(messenger) {
  nimbus::SetLogLevel(nimbus::kLogLevelVerbose);
}

NimbusAuthPlugin::~NimbusAuthPlugin() = default;

void NimbusAuthPlugin::RegisterIdTokenListener(const AuthBridgeNimbusApp& app, ResultFn<std::string> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::RegisterAuthStateListener(const AuthBridgeNimbusApp& app, ResultFn<std::string> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::UseEmulator(const AuthBridgeNimbusApp& app, const std::string&, int64_t, DoneFn result) {
  Pending(app, result);
}
void NimbusAuthPlugin::CreateUserWithEmailAndPassword(const AuthBridgeNimbusApp& app, const std::string&,
                                                      const std::string&, ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SignInAnonymously(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SignInWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap&,
                                            ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SignInWithCustomToken(const AuthBridgeNimbusApp& app, const std::string&,
                                             ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SignInWithEmailAndPassword(const AuthBridgeNimbusApp& app, const std::string&,
                                                  const std::string&, ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SignInWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider&,
                                          ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SignOut(const AuthBridgeNimbusApp& app, DoneFn result) { Pending(app, result); }
void NimbusAuthPlugin::FetchSignInMethodsForEmail(const AuthBridgeNimbusApp& app, const std::string&,
                                                  ResultFn<tessera::EncodableList> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SendPasswordResetEmail(const AuthBridgeNimbusApp& app, const std::string&,
                                              const BridgeActionCodeSettings*, DoneFn result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SetLanguageCode(const AuthBridgeNimbusApp& app, const std::string*,
                                       ResultFn<std::string> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::Delete(const AuthBridgeNimbusApp& app, DoneFn result) { Pending(app, result); }
void NimbusAuthPlugin::GetIdToken(const AuthBridgeNimbusApp& app, bool, ResultFn<BridgeIdTokenResult> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::LinkWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap&,
                                          ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::LinkWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider&,
                                        ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::ReauthenticateWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap&,
                                                    ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::ReauthenticateWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider&,
                                                  ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::Reload(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserDetails> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::SendEmailVerification(const AuthBridgeNimbusApp& app, const BridgeActionCodeSettings*,
                                             DoneFn result) {
  Pending(app, result);
}
void NimbusAuthPlugin::Unlink(const AuthBridgeNimbusApp& app, const std::string&,
                              ResultFn<BridgeUserCredential> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::UpdateEmail(const AuthBridgeNimbusApp& app, const std::string&,
                                   ResultFn<BridgeUserDetails> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::UpdatePassword(const AuthBridgeNimbusApp& app, const std::string&,
                                      ResultFn<BridgeUserDetails> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::UpdatePhoneNumber(const AuthBridgeNimbusApp& app, const tessera::EncodableMap&,
                                         ResultFn<BridgeUserDetails> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::UpdateProfile(const AuthBridgeNimbusApp& app, const BridgeUserProfile&,
                                     ResultFn<BridgeUserDetails> result) {
  Pending(app, result);
}
void NimbusAuthPlugin::VerifyBeforeUpdateEmail(const AuthBridgeNimbusApp& app, const std::string&,
                                               const BridgeActionCodeSettings*, DoneFn result) {
  Pending(app, result);
}

}  // namespace nimbus_auth_windows
