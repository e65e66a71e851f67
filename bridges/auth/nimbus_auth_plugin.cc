// NimbusAuthPlugin: registration, streams and the NimbusAuthHostApi operations over each app's Auth.
#include "bridges/auth/nimbus_auth_plugin.h"

#include <memory>
#include <optional>
#include <utility>

#include "bridges/auth/auth_lookup.h"
#include "bridges/auth/credential_conversion.h"
#include "bridges/auth/user_conversion.h"
#include "embedding/event_channel.h"
#include "embedding/standard_method_codec.h"
#include "nimbus/app/app.h"
#include "nimbus/log/log.h"

namespace nimbus_auth_windows {

using nimbus::Future;
using nimbus::auth::Auth;
using nimbus::auth::AuthResult;

namespace {

// Passed to AnswerWhenDone as the step that turns a finished future into the bridge's record. It
// dereferences result() without a null check, so it may run only for a future that completed with
// a result, not for one that failed or is still pending.
BridgeUserCredential FromAuthResult(const Future<AuthResult>& done) {
  return ToBridgeUserCredential(*done.result());
}

}  // namespace

void NimbusAuthPlugin::RegisterWithRegistrar(tessera::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<NimbusAuthPlugin>(registrar->messenger());
  // Both SetUp calls take a raw pointer, so they must come before the std::move below, after which
  // `plugin` is null. The registrar then owns the object, and the installed handlers merely point
  // at it.
  NimbusAuthHostApi::SetUp(registrar->messenger(), plugin.get());
  NimbusAuthUserHostApi::SetUp(registrar->messenger(), plugin.get());
  registrar->AddPlugin(std::move(plugin));
  nimbus::App::RegisterLibrary(kLibraryName, kLibraryVersion);
}

NimbusAuthPlugin::NimbusAuthPlugin(tessera::BinaryMessenger* messenger) : messenger_(messenger) {
  nimbus::SetLogLevel(nimbus::kLogLevelVerbose);
}

NimbusAuthPlugin::~NimbusAuthPlugin() {
  // The slots are held weakly: one whose handler is already gone fails to lock and is skipped. For
  // the others, lock() keeps the slot alive until its Close() returns, even if its handler goes
  // away meanwhile.
  for (const auto& weak : stream_slots_) {
    if (auto slot = weak.lock()) slot->Close();
  }
}

void NimbusAuthPlugin::RegisterStream(const AuthBridgeNimbusApp& app, StreamListenerSlot::Kind kind,
                                      ResultFn<std::string> result) {
  // WithAuth gets `result` so that it can answer when the app is not found; otherwise the lambda
  // answers. The lambda captures the parameters by reference, so it has to run before this method
  // returns. The other operations follow the same pattern.
  WithAuth(app, result, [&](Auth* auth) {
    const bool state = kind == StreamListenerSlot::Kind::kAuthState;
    std::string name = state ? AuthStateChannelName(app.app_name()) : IdTokenChannelName(app.app_name());
    auto slot = std::make_shared<StreamListenerSlot>(auth, kind);
    // Dropping dead entries here keeps the list from growing with each repeated registration.
    // Registering one stream three times shows it: the second call still finds the first slot
    // live, as its handler is replaced only further down; the third call erases that first entry
    // and leaves two.
    std::erase_if(stream_slots_, [](const auto& weak) { return weak.expired(); });
    // Stored before the moves below, which leave `slot` empty. The list keeps just a weak pointer,
    // so ownership passes to the handler.
    stream_slots_.push_back(slot);
    std::unique_ptr<tessera::StreamHandler<tessera::EncodableValue>> handler;
    if (state) {
      handler = std::make_unique<AuthStateStreamHandler>(std::move(slot));
    } else {
      handler = std::make_unique<IdTokenStreamHandler>(std::move(slot));
    }
    // The channel object is a local that ends with this lambda; what stays behind is the handler
    // installed through it.
    tessera::EventChannel<tessera::EncodableValue> channel(messenger_, name,
                                                          &tessera::StandardMethodCodec::GetInstance());
    channel.SetStreamHandler(std::move(handler));
    // Answered last, so that the handler is already in place when the UI side learns the name and
    // starts to listen on it.
    result(std::move(name));
  });
}

void NimbusAuthPlugin::RegisterIdTokenListener(const AuthBridgeNimbusApp& app, ResultFn<std::string> result) {
  RegisterStream(app, StreamListenerSlot::Kind::kIdToken, std::move(result));
}

void NimbusAuthPlugin::RegisterAuthStateListener(const AuthBridgeNimbusApp& app, ResultFn<std::string> result) {
  RegisterStream(app, StreamListenerSlot::Kind::kAuthState, std::move(result));
}

void NimbusAuthPlugin::UseEmulator(const AuthBridgeNimbusApp& app, const std::string& host, int64_t port,
                                   DoneFn result) {
  WithAuth(app, result, [&](Auth* auth) {
    auth->UseEmulator(host, static_cast<uint32_t>(port));  // the low 32 bits
    // The call above yields no future to wait for, so the answer is given at once; nullopt means
    // that there is no error.
    result(std::nullopt);
  });
}

void NimbusAuthPlugin::CreateUserWithEmailAndPassword(const AuthBridgeNimbusApp& app, const std::string& email,
                                                      const std::string& password,
                                                      ResultFn<BridgeUserCredential> result) {
  WithAuth(app, result, [&](Auth* auth) {
    // `result` moves into AnswerWhenDone, which answers once the future completes, so nothing
    // after this call may use it.
    AnswerWhenDone(auth->CreateUserWithEmailAndPassword(email.c_str(), password.c_str()), std::move(result),
                   FromAuthResult);
  });
}

void NimbusAuthPlugin::SignInAnonymously(const AuthBridgeNimbusApp& app, ResultFn<BridgeUserCredential> result) {
  WithAuth(app, result,
           [&](Auth* auth) { AnswerWhenDone(auth->SignInAnonymously(), std::move(result), FromAuthResult); });
}

void NimbusAuthPlugin::SignInWithCredential(const AuthBridgeNimbusApp& app, const tessera::EncodableMap& input,
                                            ResultFn<BridgeUserCredential> result) {
  WithAuth(app, result, [&](Auth* auth) {
    CredentialInput credential = ToCredential(input);
    // An unusable credential is answered here, naming its sign-in method, and the return keeps the
    // auth client from being called and `result` from being answered twice.
    if (!credential.credential.is_valid()) {
      result(UnsupportedSignInMethod(credential.sign_in_method));
      return;
    }
    // This future carries a User instead of an AuthResult, so FromAuthResult does not fit. The
    // User overload of ToBridgeUserCredential is chosen, and the answer has no additional user
    // info and an empty provider list.
    AnswerWhenDone(auth->SignInWithCredential(credential.credential), std::move(result),
                   [](const Future<nimbus::auth::User>& done) { return ToBridgeUserCredential(*done.result()); });
  });
}

void NimbusAuthPlugin::SignInWithCustomToken(const AuthBridgeNimbusApp& app, const std::string& token,
                                             ResultFn<BridgeUserCredential> result) {
  WithAuth(app, result, [&](Auth* auth) {
    AnswerWhenDone(auth->SignInWithCustomToken(token.c_str()), std::move(result), FromAuthResult);
  });
}

void NimbusAuthPlugin::SignInWithEmailAndPassword(const AuthBridgeNimbusApp& app, const std::string& email,
                                                  const std::string& password,
                                                  ResultFn<BridgeUserCredential> result) {
  WithAuth(app, result, [&](Auth* auth) {
    AnswerWhenDone(auth->SignInWithEmailAndPassword(email.c_str(), password.c_str()), std::move(result),
                   FromAuthResult);
  });
}

void NimbusAuthPlugin::SignInWithProvider(const AuthBridgeNimbusApp& app, const BridgeSignInProvider& sign_in_provider,
                                          ResultFn<BridgeUserCredential> result) {
  WithAuth(app, result, [&](Auth* auth) {
    nimbus::auth::FederatedOAuthProvider provider = ToProvider(sign_in_provider);
    AnswerWhenDone(auth->SignInWithProvider(&provider), std::move(result), FromAuthResult);
  });
}

void NimbusAuthPlugin::SignOut(const AuthBridgeNimbusApp& app, DoneFn result) {
  WithAuth(app, result, [&](Auth* auth) {
    auth->SignOut();
    result(std::nullopt);
  });
}

void NimbusAuthPlugin::FetchSignInMethodsForEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                                                  ResultFn<tessera::EncodableList> result) {
  WithAuth(app, result, [&](Auth* auth) {
    AnswerWhenDone(auth->FetchProvidersForEmail(email.c_str()), std::move(result),
                   [](const Future<nimbus::auth::FetchProvidersResult>& done) {
                     tessera::EncodableList providers;
                     // The client's order is kept, and an empty provider list gives an empty list
                     // as the answer, not an error.
                     for (const std::string& provider : done.result()->providers) providers.emplace_back(provider);
                     return providers;
                   });
  });
}

void NimbusAuthPlugin::SendPasswordResetEmail(const AuthBridgeNimbusApp& app, const std::string& email,
                                              const BridgeActionCodeSettings*, DoneFn result) {
  // The settings parameter is unnamed because nothing here reads it: the client call takes the
  // address alone. No converter is passed, since a DoneFn carries only success or an error.
  WithAuth(app, result,
           [&](Auth* auth) { AnswerWhenDone(auth->SendPasswordResetEmail(email.c_str()), std::move(result)); });
}

void NimbusAuthPlugin::SetLanguageCode(const AuthBridgeNimbusApp& app, const std::string* language_code,
                                       ResultFn<std::string> result) {
  WithAuth(app, result, [&](Auth* auth) {
    // Null means "use the app's language", which differs from an empty string: that one is passed
    // on as a code. A given code such as "fr" is echoed back as the answer.
    if (language_code != nullptr) {
      auth->SetLanguageCode(language_code->c_str());
      result(*language_code);
      return;
    }
    // This has to precede the language_code() call, so that the answer is the language in force
    // after the switch and not the one set before.
    auth->UseAppLanguage();
    result(auth->language_code());
  });
}

}  // namespace nimbus_auth_windows
