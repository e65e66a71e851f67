// Auth bridge message classes through the bridge codecs: wire form, kinds, hostile lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bridges/auth/action_code_messages.h"
#include "bridges/auth/auth_bridge_nimbus_app.h"
#include "bridges/auth/auth_codec_serializers.h"
#include "bridges/auth/credential_messages.h"
#include "bridges/auth/multi_factor_messages.h"
#include "bridges/auth/request_messages.h"
#include "bridges/auth/user_messages.h"
#include "bridges/common/message_serializer.h"

namespace nimbus_auth_windows {
namespace {

using tessera::CustomEncodableValue;
using tessera::EncodableList;
using tessera::EncodableMap;
using tessera::EncodableValue;
using Bytes = std::vector<uint8_t>;

// Wire form of a short text: the type byte 0x07, one length byte, then the characters. "main"
// becomes 07 04 6D 61 69 6E. The length is cast to a single byte, so a text of 256 characters
// would be written with length 0; keep the texts short.
Bytes Str(const std::string& s) {
  Bytes out(s.size() + 2);
  out[0] = 0x07;
  out[1] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 2);
  return out;
}
// Joins the parts in order, which lets a test mix raw byte lists with Str results in one message.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encoding goes through the host codec and decoding through the user-host codec, so each round
// trip in these tests also shows that the two agree on the type bytes. Both helpers return a copy,
// which stays valid after the codec's temporary result is gone.
Bytes Encode(const EncodableValue& value) { return *AuthHostApiCodec().EncodeMessage(value); }
EncodableValue Decode(const Bytes& bytes) { return *AuthUserHostApiCodec().DecodeMessage(bytes.data(), bytes.size()); }

// Wraps a record as the custom value that the codecs look up by its class.
template <typename T>
EncodableValue Custom(const T& record) {
  return EncodableValue(CustomEncodableValue(record));
}

TEST(AuthMessagesTest, AppWithOnlyNameRoundTripsAsThreeElements) {
  // 128 is the app's type byte, 0x0C starts a list and 0x03 is its length: the name, then two
  // nulls for the absent fields.
  Bytes bytes = Cat({{128, 0x0C, 0x03}, Str("main"), {0x00, 0x00}});
  EncodableValue value = Decode(bytes);
  const auto& app = value.Get<CustomEncodableValue>().Get<AuthBridgeNimbusApp>();
  EXPECT_EQ(app.app_name(), "main");
  EXPECT_EQ(app.tenant_id(), std::nullopt);
  EXPECT_EQ(app.auth_domain(), std::nullopt);
  // Equal bytes show that absent fields are written as nulls in their places and not dropped,
  // which would shift the positions of later fields.
  EXPECT_EQ(Encode(value), bytes);
}

TEST(AuthMessagesTest, UserCredentialNestsRecordsWithTheirOwnTypeBytes) {
  // The two flags differ on purpose: false is written as 0x02 and true as 0x01, so swapping them
  // would change the expected bytes.
  BridgeUserInfo info("uid-1", false, true);
  BridgeUserCredential credential;
  credential.set_user(BridgeUserDetails(info, EncodableList{}));
  EXPECT_EQ(info.ToEncodableList().size(), 12u);

  // Twelve positions behind 143: the uid, four nulls, the two flags, then five nulls.
  Bytes user_info = Cat({{143, 0x0C, 0x0C}, Str("uid-1"), {0x00, 0x00, 0x00, 0x00, 0x02, 0x01},
                         {0x00, 0x00, 0x00, 0x00, 0x00}});
  // 141 opens a list of three whose first element is the details record, 142 with a list of two:
  // the user info and an empty provider list (0x0C, 0x00). The last two nulls are the additional
  // user info and the credential.
  Bytes expected = Cat({{141, 0x0C, 0x03, 142, 0x0C, 0x02}, user_info, {0x0C, 0x00}, {0x00, 0x00}});
  Bytes bytes = Encode(Custom(credential));
  EXPECT_EQ(bytes, expected);

  EncodableValue back = Decode(bytes);
  const auto& decoded = back.Get<CustomEncodableValue>().Get<BridgeUserCredential>();
  ASSERT_TRUE(decoded.user().has_value());
  EXPECT_EQ(decoded.user()->user_info().uid(), "uid-1");
  EXPECT_TRUE(decoded.user()->user_info().is_email_verified());
  EXPECT_FALSE(decoded.additional_user_info().has_value());
  EXPECT_FALSE(decoded.credential().has_value());
}

// Every class survives encode and decode with its optional fields present.
TEST(AuthMessagesTest, EveryClassRoundTrips) {
  BridgeUserInfo info("u", true, false);
  info.set_email("a@b.c");
  // Too large for 32 bits, so this field has to travel as a 64-bit integer.
  info.set_creation_timestamp(1700000000000);
  BridgeAdditionalUserInfo additional(false);
  additional.set_provider_id("password");
  additional.set_profile(EncodableMap{{EncodableValue("k"), EncodableValue(int64_t{5})}});
  BridgeUserCredential credential;
  credential.set_user(BridgeUserDetails(info, EncodableList{EncodableValue(EncodableMap{})}));
  credential.set_additional_user_info(additional);
  credential.set_credential(BridgeAuthCredential("p", "m", 7));
  BridgeIdTokenResult token;
  token.set_token("t");
  BridgeUserProfile profile(true, false);
  profile.set_display_name("Ann");
  BridgeSignInProvider provider("prov");
  provider.set_scopes(EncodableList{EncodableValue("s")});
  BridgeActionCodeSettings settings("https://x", true, false);
  settings.set_package_name("pkg");

  // The order matters: the checks at the end pick elements 3, 11 and 12 by index, so a new record
  // belongs at the end or those indexes must move.
  const EncodableList values = {
      Custom(AuthBridgeNimbusApp("a")),
      Custom(BridgeActionCodeInfo(3, BridgeActionCodeInfoData())),
      Custom(settings),
      Custom(credential),
      Custom(BridgeNimbusAuthSettings(true)),
      Custom(token),
      Custom(BridgeMultiFactorInfo(1.5, "u")),
      Custom(BridgeMultiFactorSession("s")),
      Custom(BridgePhoneMultiFactorAssertion("v", "c")),
      Custom(provider),
      Custom(BridgeTotpSecret("key")),
      Custom(profile),
      Custom(BridgeVerifyPhoneNumberRequest(30)),
  };
  Bytes bytes = Encode(EncodableValue(values));
  EncodableValue back = Decode(bytes);
  // Custom values compare by identity, so compare the re-encoded bytes.
  EXPECT_EQ(Encode(back), bytes);
  const auto& list = back.Get<EncodableList>();
  // Equal bytes alone would also result if a field were lost before the first encoding, so a few
  // values are read back from the decoded records.
  EXPECT_EQ(list[3].Get<CustomEncodableValue>().Get<BridgeUserCredential>().credential()->native_id(), 7);
  EXPECT_EQ(list[11].Get<CustomEncodableValue>().Get<BridgeUserProfile>().display_name(), "Ann");
  EXPECT_EQ(list[12].Get<CustomEncodableValue>().Get<BridgeVerifyPhoneNumberRequest>().timeout(), 30);
}

TEST(AuthMessagesTest, IntegerPositionsWidenOnlyWhereAllowed) {
  // A 32-bit element in an integer position reads as the same 64-bit value.
  EncodableList request{EncodableValue(), EncodableValue(int32_t{60}), EncodableValue(int32_t{-1}),
                        EncodableValue(), EncodableValue(), EncodableValue()};
  // Calls the reader directly, without a codec, so that the test decides the integer width of each
  // element.
  auto decoded = BridgeVerifyPhoneNumberRequest::FromEncodableList(request);
  EXPECT_EQ(decoded.timeout(), 60);
  EXPECT_EQ(decoded.resending_token(), -1);
  // The operation number of an action code info is written and read only as 32 bits.
  EncodableList info{EncodableValue(int64_t{1}), Custom(BridgeActionCodeInfoData())};
  // The value 1 would fit into 32 bits; the stored type alone makes the read throw.
  EXPECT_THROW(BridgeActionCodeInfo::FromEncodableList(info), std::bad_variant_access);
  EXPECT_EQ(BridgeActionCodeInfo(4, BridgeActionCodeInfoData()).ToEncodableList()[0], EncodableValue(int32_t{4}));
}

TEST(AuthMessagesTest, ValuesOutsideTheTableGoToTheStandardSerializer) {
  // A local class that no serializer can know; it is written as the single null byte 0x00.
  struct Foreign {};
  EXPECT_EQ(Encode(EncodableValue(CustomEncodableValue(Foreign{}))), Bytes{0x00});
  // 146 is no auth type: the standard serializer yields null.
  EXPECT_TRUE(Decode(Bytes{146, 0x0C, 0x00}).IsNull());
}

// Decoding never throws: an unreadable record becomes a failure value whose
// text the argument reader reports.
TEST(AuthMessagesTest, UnreadableRecordsDecodeToFailures) {
  // The expected texts are the exception messages of Microsoft's standard library, so these rows
  // depend on the library the test is built with.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  // The list announces 11 elements and holds them: the uid and ten nulls. That is one short of the
  // 12 a user info needs, and the missing position is what must be reported.
  Bytes info11 = Cat({{143, 0x0C, 0x0B}, Str("u"), Bytes(10, 0x00)});
  const Case cases[] = {
      {"app not a list", Cat({{128}, Str("main")}), "bad variant access"},
      {"app list too short", Cat({{128, 0x0C, 0x01}, Str("main")}), "invalid vector subscript"},
      {"app name null", {128, 0x0C, 0x03, 0x00, 0x00, 0x00}, "bad variant access"},
      {"user info missing a position", info11, "invalid vector subscript"},
      {"profile flag not a boolean", Cat({{144, 0x0C, 0x04, 0x00, 0x00}, Str("yes"), {0x01}}), "bad variant access"},
      {"details holding a profile", {142, 0x0C, 0x02, 144, 0x0C, 0x04, 0x00, 0x00, 0x01, 0x01, 0x0C, 0x00},
       "Bad any_cast"},
      {"details holding a text", Cat({{142, 0x0C, 0x02}, Str("x"), {0x0C, 0x00}}), "bad variant access"},
      // The nested record's own failure wins over a class mismatch.
      {"credential holding a short user info", Cat({{141, 0x0C, 0x03, 142, 0x0C, 0x02}, info11, {0x0C, 0x00, 0x00, 0x00}}),
       "invalid vector subscript"},
      {"action code info with a 64-bit operation",
       {129, 0x0C, 0x02, 0x04, 1, 0, 0, 0, 0, 0, 0, 0, 130, 0x0C, 0x02, 0x00, 0x00}, "bad variant access"},
  };
  for (const Case& c : cases) {
    EncodableValue value = Decode(c.bytes);
    const auto* custom = value.GetIf<CustomEncodableValue>();
    // Stops here on a null pointer, because the next line reads through it; the same holds for the
    // failure check below.
    ASSERT_NE(custom, nullptr) << c.name;
    const auto* failure = custom->GetIf<bridge_common::DecodeFailure>();
    ASSERT_NE(failure, nullptr) << c.name;
    EXPECT_EQ(failure->text, c.text) << c.name;
  }
}

}  // namespace
}  // namespace nimbus_auth_windows
