// Request records of the auth bridge: list forms.
#include "bridges/auth/request_messages.h"

#include "bridges/auth/message_fields.h"

namespace nimbus_auth_windows {

using namespace fields;  // NOLINT: the field helpers read as a table

// The order here is the wire format and must match the indexes in FromEncodableList. An absent
// optional still takes its position, so the list has 3 entries even when only the id is set.
EncodableList BridgeSignInProvider::ToEncodableList() const {
  return EncodableList{EncodableValue(provider_id_), Value(scopes_), Value(custom_parameters_)};
}

BridgeSignInProvider BridgeSignInProvider::FromEncodableList(const EncodableList& list) {
  // The size is checked before any position is read, so the indexes 0 to 2 below exist.
  CheckSize(list, kListSize);
  // The id goes through the constructor because the class has no setter for it; a missing id
  // therefore stops the decoding before a record exists.
  BridgeSignInProvider provider(Required<std::string>(list, 0));
  provider.scopes_ = Optional<EncodableList>(list, 1);
  provider.custom_parameters_ = Optional<EncodableMap>(list, 2);
  return provider;
}

EncodableList BridgeNimbusAuthSettings::ToEncodableList() const {
  return EncodableList{EncodableValue(verification_disabled_), Value(access_group_), Value(test_phone_number_),
                       Value(test_sms_code_), Value(force_challenge_)};
}

BridgeNimbusAuthSettings BridgeNimbusAuthSettings::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // Only position 0 is required; positions 1 to 4 may be absent and then leave their fields empty.
  BridgeNimbusAuthSettings settings(Required<bool>(list, 0));
  settings.access_group_ = Optional<std::string>(list, 1);
  settings.test_phone_number_ = Optional<std::string>(list, 2);
  settings.test_sms_code_ = Optional<std::string>(list, 3);
  settings.force_challenge_ = Optional<bool>(list, 4);
  return settings;
}

EncodableList BridgeVerifyPhoneNumberRequest::ToEncodableList() const {
  return EncodableList{Value(phone_number_),   EncodableValue(timeout_), Value(resending_token_),
                       Value(test_sms_code_),  Value(factor_info_id_),   Value(factor_session_id_)};
}

BridgeVerifyPhoneNumberRequest BridgeVerifyPhoneNumberRequest::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // Position 0 is read ahead of the constructor call, which needs position 1. The fields are thus
  // checked in list order, and a malformed phone number is reported before a malformed timeout.
  auto phone_number = Optional<std::string>(list, 0);
  BridgeVerifyPhoneNumberRequest request(RequiredInt(list, 1));
  request.phone_number_ = std::move(phone_number);
  request.resending_token_ = OptionalInt(list, 2);
  request.test_sms_code_ = Optional<std::string>(list, 3);
  request.factor_info_id_ = Optional<std::string>(list, 4);
  request.factor_session_id_ = Optional<std::string>(list, 5);
  return request;
}

}  // namespace nimbus_auth_windows
