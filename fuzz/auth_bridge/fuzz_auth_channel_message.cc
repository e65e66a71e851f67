// Fuzzes the auth bridge's channel messages as the UI side delivers them: the
// first byte picks one of the 36 channels, the rest is the message. Every
// message must get exactly one reply, a list of one or three elements.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridges/auth/auth_codec_serializers.h"
#include "bridges/auth/nimbus_auth_host_api.h"
#include "bridges/auth/nimbus_auth_plugin.h"
#include "bridges/auth/nimbus_auth_user_host_api.h"
#include "embedding/binary_messenger.h"
#include "fuzz/codec/fuzz_quiet.h"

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

// Holds the installed handlers and hands messages straight to them, as the
// engine's messenger does on the platform thread (without its bookkeeping).
class DirectMessenger : public tessera::BinaryMessenger {
 public:
  void Send(const std::string&, const uint8_t*, size_t, tessera::BinaryReply) const override {}
  void SetMessageHandler(const std::string& channel, tessera::BinaryMessageHandler handler) override {
    if (handler) {
      handlers_[channel] = std::move(handler);
    } else {
      handlers_.erase(channel);
    }
  }
  const tessera::BinaryMessageHandler* Find(const std::string& channel) const {
    auto it = handlers_.find(channel);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, tessera::BinaryMessageHandler> handlers_;
};

// The plugin on its channels for the whole run. No app exists, so no call
// reaches the network and every auth operation answers at once.
struct Host {
  Host() {
    nimbus_auth_windows::NimbusAuthHostApi::SetUp(&messenger, &plugin);
    nimbus_auth_windows::NimbusAuthUserHostApi::SetUp(&messenger, &plugin);
  }
  DirectMessenger messenger;
  nimbus_auth_windows::NimbusAuthPlugin plugin{&messenger};
};

DirectMessenger& Messenger() {
  static Host host;
  return host.messenger;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessera::fuzz::SilenceCodecDiagnostics();
  if (size == 0) return 0;
  const uint8_t* message = data + 1;
  const size_t message_size = size - 1;

  // Whatever the serializer decodes must encode again.
  const tessera::StandardMessageCodec& codec = nimbus_auth_windows::AuthHostApiCodec();
  std::unique_ptr<tessera::EncodableValue> value = codec.DecodeMessage(message, message_size);
  if (value) (void)codec.EncodeMessage(*value);

  const tessera::BinaryMessageHandler* handler = Messenger().Find(Channel(data[0]));
  if (handler == nullptr) __builtin_trap();
  int replies = 0;
  std::vector<uint8_t> reply_bytes;
  (*handler)(message, message_size, [&](const uint8_t* reply, size_t reply_size) {
    ++replies;
    reply_bytes.assign(reply, reply + reply_size);
  });
  if (replies != 1) __builtin_trap();
  std::unique_ptr<tessera::EncodableValue> reply = codec.DecodeMessage(reply_bytes.data(), reply_bytes.size());
  const auto* list = reply ? reply->GetIf<tessera::EncodableList>() : nullptr;
  if (list == nullptr || (list->size() != 1 && list->size() != 3)) __builtin_trap();
  return 0;
}
