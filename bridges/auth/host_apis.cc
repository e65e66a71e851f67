// Channel set-up of the auth bridge's two host APIs: argument rules per channel.
#include "bridges/auth/auth_codec_serializers.h"
#include "bridges/auth/nimbus_auth_host_api.h"
#include "bridges/auth/nimbus_auth_user_host_api.h"
#include "bridges/common/host_api.h"

namespace nimbus_auth_windows {
namespace {

using bridge_common::Arguments;
using bridge_common::Reply;
using bridge_common::ReplyWith;
using tessera::EncodableMap;
using tessera::EncodableValue;

// Part of the channel name of both host APIs, so it has to match the name the UI side calls.
// Changing it renames every channel set up below.
constexpr char kPackage[] = "nimbus_auth_platform_interface";

// Wraps the channel's reply as the result function of an operation that yields a T. The reply is
// captured by value because the operation may answer after the handler has returned and its
// reference is gone. T cannot be deduced from `reply`, so each caller names it, and it must match
// the operation's ResultFn.
template <typename T>
ResultFn<T> Answer(const Reply& reply) {
  return [reply](ErrorOr<T> result) { ReplyWith(reply, std::move(result)); };
}
// Counterpart of Answer for operations without a value: the only thing passed on is an optional
// error, and nullopt means there was none. The reply is again captured by value so that it can be
// used later.
DoneFn Done(const Reply& reply) {
  return [reply](std::optional<TesseraError> error) { ReplyWith(reply, error); };
}

// Arguments are read strictly in position order (one statement each), so the
// first faulty position decides the reply.
const AuthBridgeNimbusApp& App(const Arguments& args) { return args.RequiredCustom<AuthBridgeNimbusApp>(0, "app"); }
// Gives back a reference, not a copy. Handlers pass it straight to the operation, which may rely
// on it only during the call; whatever a later callback needs has to be copied first.
const std::string& Text(const Arguments& args, size_t i, std::string_view name) {
  return args.Required<std::string>(i, name);
}

using HostApi = NimbusAuthHostApi;
using UserApi = NimbusAuthUserHostApi;

}  // namespace

void NimbusAuthHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAuthHostApi* api) {
  SetUp(messenger, api, "");
}

// Each Set call ties one operation name to a lambda that checks the arguments, calls the operation
// and hands it a reply function. The lambdas capture nothing and receive `api` as a parameter, so
// `channels` can be a local that ends with this call. A new operation needs a name the UI side
// also uses, its positions read in order, and an Answer or Done that fits its result type.
void NimbusAuthHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAuthHostApi* api,
                              const std::string& suffix) {
  // The codec belongs to this API: records that the handlers read with RequiredCustom or
  // OptionalCustom have to be decodable by it.
  bridge_common::HostApiChannels channels(messenger, &AuthHostApiCodec(), kPackage, "NimbusAuthHostApi", suffix);
  channels.Set("registerIdTokenListener", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    // Reading the app inside the call is fine here. C++ leaves the order of call arguments open,
    // but this is the only argument read, and Answer merely copies the reply.
    api->RegisterIdTokenListener(App(args), Answer<std::string>(reply));
  });
  channels.Set("registerAuthStateListener", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    api->RegisterAuthStateListener(App(args), Answer<std::string>(reply));
  });
  channels.Set("useEmulator", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& host = Text(args, 1, "host");
    // With the arguments [app, "localhost", "9099"] the app and host pass, and the fault is found
    // at position 2 because a text is not an integer, so UseEmulator is not called. The port's
    // range is not looked at here, only its kind.
    int64_t port = args.RequiredInt(2, "port");
    api->UseEmulator(app, host, port, Done(reply));
  });
  channels.Set("applyActionCode", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // The app was read in the statement before, so the code is the only read left in this call and
    // the position order holds. Moving App(args) into the call as well would leave the order of
    // the two reads to the compiler.
    api->ApplyActionCode(app, Text(args, 1, "code"), Done(reply));
  });
  channels.Set("checkActionCode", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    api->CheckActionCode(app, Text(args, 1, "code"), Answer<BridgeActionCodeInfo>(reply));
  });
  channels.Set("confirmPasswordReset", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // For [app, null, null] this read fails first, so the reply concerns position 1 and the new
    // password at position 2 is never looked at.
    const auto& code = Text(args, 1, "code");
    api->ConfirmPasswordReset(app, code, Text(args, 2, "new_password"), Done(reply));
  });
  channels.Set("createUserWithEmailAndPassword", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // Email and password get a statement each for the same reason: as two reads within one call,
    // either could be checked first.
    const auto& email = Text(args, 1, "email");
    const auto& password = Text(args, 2, "password");
    api->CreateUserWithEmailAndPassword(app, email, password, Answer<BridgeUserCredential>(reply));
  });
  channels.Set("signInAnonymously", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    api->SignInAnonymously(App(args), Answer<BridgeUserCredential>(reply));
  });
  channels.Set("signInWithCredential", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // Only the presence of a map at position 1 is checked. Its keys and values are left to the
    // operation, which may still throw before it has arranged its reply.
    api->SignInWithCredential(app, args.Required<EncodableMap>(1, "input"), Answer<BridgeUserCredential>(reply));
  });
  channels.Set("signInWithCustomToken", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    api->SignInWithCustomToken(app, Text(args, 1, "token"), Answer<BridgeUserCredential>(reply));
  });
  channels.Set("signInWithEmailAndPassword", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& email = Text(args, 1, "email");
    const auto& password = Text(args, 2, "password");
    api->SignInWithEmailAndPassword(app, email, password, Answer<BridgeUserCredential>(reply));
  });
  channels.Set("signInWithEmailLink", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& email = Text(args, 1, "email");
    const auto& link = Text(args, 2, "email_link");
    api->SignInWithEmailLink(app, email, link, Answer<BridgeUserCredential>(reply));
  });
  channels.Set("signInWithProvider", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // The provider has to arrive as a decoded BridgeSignInProvider record; a plain map or list in
    // its place does not count.
    const auto& provider = args.RequiredCustom<BridgeSignInProvider>(1, "sign_in_provider");
    api->SignInWithProvider(app, provider, Answer<BridgeUserCredential>(reply));
  });
  channels.Set("signOut", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    api->SignOut(App(args), Done(reply));
  });
  channels.Set("fetchSignInMethodsForEmail", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // The answer is a bare EncodableList, so unlike with the typed records, the kind of its
    // elements is not fixed by this signature.
    api->FetchSignInMethodsForEmail(app, Text(args, 1, "email"), Answer<tessera::EncodableList>(reply));
  });
  channels.Set("sendPasswordResetEmail", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& email = Text(args, 1, "email");
    // Settings are optional here and arrive as a pointer, null when absent, so the operation has
    // to test it before use. The pointer is borrowed for the call just like the references.
    const auto* settings = args.OptionalCustom<BridgeActionCodeSettings>(2);
    api->SendPasswordResetEmail(app, email, settings, Done(reply));
  });
  channels.Set("sendSignInLinkToEmail", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& email = Text(args, 1, "email");
    // In contrast to sendPasswordResetEmail, the settings are required for a sign-in link, so the
    // operation gets a reference and needs no null test.
    const auto& settings = args.RequiredCustom<BridgeActionCodeSettings>(2, "action_code_settings");
    api->SendSignInLinkToEmail(app, email, settings, Done(reply));
  });
  channels.Set("setLanguageCode", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // Any value that is not a text counts as no language code.
    const auto* code = args.At(1).GetIf<std::string>();
    // `code` may be null, and the operation is called all the same. It answers with a text, so the
    // reply is an Answer and not a Done.
    api->SetLanguageCode(app, code, Answer<std::string>(reply));
  });
  channels.Set("setSettings", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    api->SetSettings(app, args.RequiredCustom<BridgeNimbusAuthSettings>(1, "settings"), Done(reply));
  });
  channels.Set("verifyPasswordResetCode", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    api->VerifyPasswordResetCode(app, Text(args, 1, "code"), Answer<std::string>(reply));
  });
  channels.Set("verifyPhoneNumber", api, [](HostApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& request = args.RequiredCustom<BridgeVerifyPhoneNumberRequest>(1, "request");
    // The request travels as one record, so its own fields were checked when the record was
    // decoded and not position by position here.
    api->VerifyPhoneNumber(app, request, Answer<std::string>(reply));
  });
  channels.Set("revokeTokenWithAuthorizationCode", api,
               [](HostApi* api, const EncodableValue& m, const Reply& reply) {
                 Arguments args(m);
                 const auto& app = App(args);
                 api->RevokeTokenWithAuthorizationCode(app, Text(args, 1, "authorization_code"), Done(reply));
               });
}

void NimbusAuthUserHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAuthUserHostApi* api) {
  SetUp(messenger, api, "");
}

// Works like the set-up above, but with its own codec and API name. Since the API name is part of
// the channel name, an operation here cannot collide with one of the same name in
// NimbusAuthHostApi.
void NimbusAuthUserHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAuthUserHostApi* api,
                                  const std::string& suffix) {
  bridge_common::HostApiChannels channels(messenger, &AuthUserHostApiCodec(), kPackage, "NimbusAuthUserHostApi",
                                          suffix);
  channels.Set("delete", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    api->Delete(App(args), Done(reply));
  });
  channels.Set("getIdToken", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // The flag is copied out as a plain bool in a statement of its own, after the app, which keeps
    // the reads in position order.
    bool force_refresh = args.Required<bool>(1, "force_refresh");
    api->GetIdToken(app, force_refresh, Answer<BridgeIdTokenResult>(reply));
  });
  channels.Set("linkWithCredential", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // Takes the same kind of unchecked map as signInWithCredential; linkWithProvider below takes a
    // typed record instead.
    api->LinkWithCredential(app, args.Required<EncodableMap>(1, "input"), Answer<BridgeUserCredential>(reply));
  });
  channels.Set("linkWithProvider", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& provider = args.RequiredCustom<BridgeSignInProvider>(1, "sign_in_provider");
    api->LinkWithProvider(app, provider, Answer<BridgeUserCredential>(reply));
  });
  channels.Set("reauthenticateWithCredential", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    api->ReauthenticateWithCredential(app, args.Required<EncodableMap>(1, "input"),
                                      Answer<BridgeUserCredential>(reply));
  });
  channels.Set("reauthenticateWithProvider", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& provider = args.RequiredCustom<BridgeSignInProvider>(1, "sign_in_provider");
    api->ReauthenticateWithProvider(app, provider, Answer<BridgeUserCredential>(reply));
  });
  channels.Set("reload", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    api->Reload(App(args), Answer<BridgeUserDetails>(reply));
  });
  channels.Set("sendEmailVerification", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // The optional settings sit at position 1 here, as there is no email argument before them.
    // Null reaches the operation as a null pointer.
    api->SendEmailVerification(app, args.OptionalCustom<BridgeActionCodeSettings>(1), Done(reply));
  });
  channels.Set("unlink", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    api->Unlink(app, Text(args, 1, "provider_id"), Answer<BridgeUserCredential>(reply));
  });
  channels.Set("updateEmail", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // The update operations answer with BridgeUserDetails, not with a bare success, so the UI side
    // receives user data in the same reply.
    api->UpdateEmail(app, Text(args, 1, "new_email"), Answer<BridgeUserDetails>(reply));
  });
  channels.Set("updatePassword", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    api->UpdatePassword(app, Text(args, 1, "new_password"), Answer<BridgeUserDetails>(reply));
  });
  channels.Set("updatePhoneNumber", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    // The new number comes as a credential-style map and not as a text, so only its being a map is
    // checked at this point.
    api->UpdatePhoneNumber(app, args.Required<EncodableMap>(1, "input"), Answer<BridgeUserDetails>(reply));
  });
  channels.Set("updateProfile", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    api->UpdateProfile(app, args.RequiredCustom<BridgeUserProfile>(1, "profile"), Answer<BridgeUserDetails>(reply));
  });
  channels.Set("verifyBeforeUpdateEmail", api, [](UserApi* api, const EncodableValue& m, const Reply& reply) {
    Arguments args(m);
    const auto& app = App(args);
    const auto& new_email = Text(args, 1, "new_email");
    // Read after the new email, so when both positions are faulty the reply is about the email.
    const auto* settings = args.OptionalCustom<BridgeActionCodeSettings>(2);
    api->VerifyBeforeUpdateEmail(app, new_email, settings, Done(reply));
  });
}

}  // namespace nimbus_auth_windows
