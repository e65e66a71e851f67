// The auth bridge's two codec serializers: message classes as custom types 128 to 145.
#ifndef BRIDGES_AUTH_AUTH_CODEC_SERIALIZERS_H_
#define BRIDGES_AUTH_AUTH_CODEC_SERIALIZERS_H_

#include <cstdint>

#include "bridges/common/message_serializer.h"
#include "embedding/standard_message_codec.h"

namespace nimbus_auth_windows {

// The table shared by both serializers. A record whose list cannot be read
// decodes to a bridge_common::DecodeFailure (decoding never throws); type
// bytes outside the table go to the standard serializer.
class AuthMessageSerializer : public bridge_common::MessageSerializer {
 public:
  static constexpr uint8_t kAuthBridgeNimbusApp = 128;
  static constexpr uint8_t kBridgeActionCodeInfo = 129;
  static constexpr uint8_t kBridgeActionCodeInfoData = 130;
  static constexpr uint8_t kBridgeActionCodeSettings = 131;
  static constexpr uint8_t kBridgeAdditionalUserInfo = 132;
  static constexpr uint8_t kBridgeAuthCredential = 133;
  static constexpr uint8_t kBridgeNimbusAuthSettings = 134;
  static constexpr uint8_t kBridgeIdTokenResult = 135;
  static constexpr uint8_t kBridgeMultiFactorInfo = 136;
  static constexpr uint8_t kBridgeMultiFactorSession = 137;
  static constexpr uint8_t kBridgePhoneMultiFactorAssertion = 138;
  static constexpr uint8_t kBridgeSignInProvider = 139;
  static constexpr uint8_t kBridgeTotpSecret = 140;
  static constexpr uint8_t kBridgeUserCredential = 141;
  static constexpr uint8_t kBridgeUserDetails = 142;
  static constexpr uint8_t kBridgeUserInfo = 143;
  static constexpr uint8_t kBridgeUserProfile = 144;
  static constexpr uint8_t kBridgeVerifyPhoneNumberRequest = 145;

 protected:
  AuthMessageSerializer();
};

// Serializer of the NimbusAuthHostApi channels.
class NimbusAuthHostApiCodecSerializer : public AuthMessageSerializer {
 public:
  // The process-wide instance, created on first use (thread-safe), never destroyed.
  static const NimbusAuthHostApiCodecSerializer& GetInstance();
};

// Serializer of the NimbusAuthUserHostApi channels.
class NimbusAuthUserHostApiCodecSerializer : public AuthMessageSerializer {
 public:
  // The process-wide instance, created on first use (thread-safe), never destroyed.
  static const NimbusAuthUserHostApiCodecSerializer& GetInstance();
};

// The codecs of the two host APIs' channels; usable from any thread.
const tessera::StandardMessageCodec& AuthHostApiCodec();
const tessera::StandardMessageCodec& AuthUserHostApiCodec();

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_AUTH_CODEC_SERIALIZERS_H_
