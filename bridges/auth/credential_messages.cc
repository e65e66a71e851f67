// Sign-in results of the auth bridge: list forms.
#include "bridges/auth/credential_messages.h"

#include "bridges/auth/message_fields.h"

namespace nimbus_auth_windows {

using namespace fields;  // NOLINT: the field helpers read as a table

// Converts the sign-in result records to and from lists in which a field is known only by its
// position. Each ToEncodableList fixes an order, and the matching FromEncodableList checks the
// list size and then reads the same positions back. The two must change together with the record's
// kListSize. A user credential nests the other records through Record and OptionalRecord, while
// plain fields use Value and Optional.
EncodableList BridgeAdditionalUserInfo::ToEncodableList() const {
  return EncodableList{EncodableValue(is_new_user_), Value(provider_id_), Value(username_),
                       Value(authorization_code_), Value(profile_)};
}

BridgeAdditionalUserInfo BridgeAdditionalUserInfo::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // Read first because the record cannot be constructed without it; the other positions may be
  // absent.
  BridgeAdditionalUserInfo info(Required<bool>(list, 0));
  info.provider_id_ = Optional<std::string>(list, 1);
  info.username_ = Optional<std::string>(list, 2);
  info.authorization_code_ = Optional<std::string>(list, 3);
  info.profile_ = Optional<EncodableMap>(list, 4);
  return info;
}

EncodableList BridgeAuthCredential::ToEncodableList() const {
  return EncodableList{EncodableValue(provider_id_), EncodableValue(sign_in_method_), EncodableValue(native_id_),
                       Value(access_token_)};
}

BridgeAuthCredential BridgeAuthCredential::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // Read into locals because the evaluation order of constructor arguments is unspecified; this
  // way position 0 is always checked before position 1.
  auto provider_id = Required<std::string>(list, 0);
  auto sign_in_method = Required<std::string>(list, 1);
  BridgeAuthCredential credential(std::move(provider_id), std::move(sign_in_method), RequiredInt(list, 2));
  credential.access_token_ = Optional<std::string>(list, 3);
  return credential;
}

EncodableList BridgeUserCredential::ToEncodableList() const {
  return EncodableList{Record(user_), Record(additional_user_info_), Record(credential_)};
}

BridgeUserCredential BridgeUserCredential::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  BridgeUserCredential credential;
  // An absent nested record is accepted, so a reply may carry a user without additional info or a
  // credential.
  credential.user_ = OptionalRecord<BridgeUserDetails>(list, 0);
  credential.additional_user_info_ = OptionalRecord<BridgeAdditionalUserInfo>(list, 1);
  credential.credential_ = OptionalRecord<BridgeAuthCredential>(list, 2);
  return credential;
}

EncodableList BridgeIdTokenResult::ToEncodableList() const {
  return EncodableList{Value(token_),      Value(expiration_timestamp_), Value(auth_timestamp_),
                       Value(issued_at_timestamp_), Value(sign_in_provider_), Value(claims_),
                       Value(second_factor_)};
}

BridgeIdTokenResult BridgeIdTokenResult::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  BridgeIdTokenResult result;
  result.token_ = Optional<std::string>(list, 0);
  // Positions 1 to 3 have the same type, so swapping two of them would decode without an error and
  // give wrong times.
  result.expiration_timestamp_ = OptionalInt(list, 1);
  result.auth_timestamp_ = OptionalInt(list, 2);
  result.issued_at_timestamp_ = OptionalInt(list, 3);
  result.sign_in_provider_ = Optional<std::string>(list, 4);
  result.claims_ = Optional<EncodableMap>(list, 5);
  result.second_factor_ = Optional<std::string>(list, 6);
  return result;
}

}  // namespace nimbus_auth_windows
