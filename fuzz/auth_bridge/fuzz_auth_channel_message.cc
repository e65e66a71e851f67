// Fuzzes the auth bridge's channel messages as the UI side delivers them: the
// first byte picks one of the 36 channels, the rest is the message. Every
// message must get exactly one reply, a list of one or three elements.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridges/auth/auth_codec_serializers.h"
#include "bridges/auth/nimbus_auth_plugin_c_api.h"
#include "embedding/tessera_project.h"
#include "embedding/tessera_view_controller.h"
#include "fuzz/codec/fuzz_quiet.h"
#include "tessera_driver.h"

namespace {

const char* const kHostMethods[] = {
    "registerIdTokenListener", "registerAuthStateListener", "useEmulator", "applyActionCode",
    "checkActionCode", "confirmPasswordReset", "createUserWithEmailAndPassword", "signInAnonymously",
    "signInWithCredential", "signInWithCustomToken", "signInWithEmailAndPassword", "signInWithEmailLink",
    "signInWithProvider", "signOut", "fetchSignInMethodsForEmail", "sendPasswordResetEmail",
    "sendSignInLinkToEmail", "setLanguageCode", "setSettings", "verifyPasswordResetCode",
    "verifyPhoneNumber", "revokeTokenWithAuthorizationCode"};
const char* const kUserMethods[] = {
    "delete", "getIdToken", "linkWithCredential", "linkWithProvider", "reauthenticateWithCredential",
    "reauthenticateWithProvider", "reload", "sendEmailVerification", "unlink", "updateEmail",
    "updatePassword", "updatePhoneNumber", "updateProfile", "verifyBeforeUpdateEmail"};
constexpr size_t kHostCount = sizeof(kHostMethods) / sizeof(kHostMethods[0]);
constexpr size_t kChannelCount = kHostCount + sizeof(kUserMethods) / sizeof(kUserMethods[0]);

std::string Channel(uint8_t pick) {
  size_t i = pick % kChannelCount;
  if (i < kHostCount) return std::string("dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthHostApi.") +
                             kHostMethods[i];
  return std::string("dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthUserHostApi.") +
         kUserMethods[i - kHostCount];
}

// One engine with the plugin for the whole run; no app exists, so no call
// reaches the network and every auth operation answers at once.
void StartEngineOnce() {
  static std::unique_ptr<tessera::TesseraViewController> controller = [] {
    auto c = std::make_unique<tessera::TesseraViewController>(100, 100, tessera::TesseraProject(L"data"));
    NimbusAuthPluginCApiRegisterWithRegistrar(c->engine()->GetRegistrarForPlugin("NimbusAuthPlugin"));
    return c;
  }();
  (void)controller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::fuzz::SilenceCodecDiagnostics();
  StartEngineOnce();
  if (size == 0) return 0;
  std::vector<uint8_t> message(data + 1, data + size);

  // Whatever the serializer decodes must encode again.
  const tessera::StandardMessageCodec& codec = nimbus_auth_windows::AuthHostApiCodec();
  std::unique_ptr<tessera::EncodableValue> value = codec.DecodeMessage(message.data(), message.size());
  if (value) (void)codec.EncodeMessage(*value);

  tessera_driver::Call call = tessera_driver::Send(Channel(data[0]), message);
  if (call.status() != tessera_driver::ReplyStatus::kReplied || call.responses() != 1) __builtin_trap();
  std::vector<uint8_t> reply_bytes = call.reply();
  std::unique_ptr<tessera::EncodableValue> reply = codec.DecodeMessage(reply_bytes.data(), reply_bytes.size());
  const auto* list = reply ? reply->GetIf<tessera::EncodableList>() : nullptr;
  if (list == nullptr || (list->size() != 1 && list->size() != 3)) __builtin_trap();
  return 0;
}
