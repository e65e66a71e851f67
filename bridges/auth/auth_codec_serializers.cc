// The auth bridge's two codec serializers.
#include "bridges/auth/auth_codec_serializers.h"

#include <new>

#include "bridges/auth/action_code_messages.h"
#include "bridges/auth/auth_bridge_nimbus_app.h"
#include "bridges/auth/credential_messages.h"
#include "bridges/auth/multi_factor_messages.h"
#include "bridges/auth/request_messages.h"
#include "bridges/auth/user_messages.h"

namespace nimbus_auth_windows {
namespace {

// Never destroyed: cached codecs and replies sent late from auth workers may
// use the serializer while the process exits.
template <typename T>
const T& Immortal() {
  // Raw static bytes, aligned for T, have no destructor to run at exit, unlike a static T. Each T
  // gets its own buffer.
  alignas(T) static unsigned char storage[sizeof(T)];
  // Initialization of a local static runs once even when several threads make the first call
  // together, so one T is built and later calls return the same address.
  static const T* instance = ::new (storage) T();
  return *instance;
}

}  // namespace

// Ties each record type to its own type constant. Records carried inside others, such as
// BridgeActionCodeInfoData within BridgeActionCodeInfo, are registered too, since they are encoded
// as records themselves.
AuthMessageSerializer::AuthMessageSerializer() {
  Register<AuthBridgeNimbusApp>(kAuthBridgeNimbusApp);
  Register<BridgeActionCodeInfo>(kBridgeActionCodeInfo);
  Register<BridgeActionCodeInfoData>(kBridgeActionCodeInfoData);
  Register<BridgeActionCodeSettings>(kBridgeActionCodeSettings);
  Register<BridgeAdditionalUserInfo>(kBridgeAdditionalUserInfo);
  Register<BridgeAuthCredential>(kBridgeAuthCredential);
  Register<BridgeNimbusAuthSettings>(kBridgeNimbusAuthSettings);
  Register<BridgeIdTokenResult>(kBridgeIdTokenResult);
  Register<BridgeMultiFactorInfo>(kBridgeMultiFactorInfo);
  Register<BridgeMultiFactorSession>(kBridgeMultiFactorSession);
  Register<BridgePhoneMultiFactorAssertion>(kBridgePhoneMultiFactorAssertion);
  Register<BridgeSignInProvider>(kBridgeSignInProvider);
  Register<BridgeTotpSecret>(kBridgeTotpSecret);
  Register<BridgeUserCredential>(kBridgeUserCredential);
  Register<BridgeUserDetails>(kBridgeUserDetails);
  Register<BridgeUserInfo>(kBridgeUserInfo);
  Register<BridgeUserProfile>(kBridgeUserProfile);
  Register<BridgeVerifyPhoneNumberRequest>(kBridgeVerifyPhoneNumberRequest);
}

// The serializer is built on the first call, and the reference stays valid until the process ends.
const NimbusAuthHostApiCodecSerializer& NimbusAuthHostApiCodecSerializer::GetInstance() {
  return Immortal<NimbusAuthHostApiCodecSerializer>();
}

const NimbusAuthUserHostApiCodecSerializer& NimbusAuthUserHostApiCodecSerializer::GetInstance() {
  return Immortal<NimbusAuthUserHostApiCodecSerializer>();
}

// The codec is given the serializer's address, not a copy, which is why the serializer must never
// be destroyed.
const tessera::StandardMessageCodec& AuthHostApiCodec() {
  return tessera::StandardMessageCodec::GetInstance(&NimbusAuthHostApiCodecSerializer::GetInstance());
}

// Passes a different serializer object from the one AuthHostApiCodec uses, as Immortal keeps one
// instance per type.
const tessera::StandardMessageCodec& AuthUserHostApiCodec() {
  return tessera::StandardMessageCodec::GetInstance(&NimbusAuthUserHostApiCodecSerializer::GetInstance());
}

}  // namespace nimbus_auth_windows
