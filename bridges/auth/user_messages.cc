// The user records of the auth bridge: list forms.
#include "bridges/auth/user_messages.h"

#include "bridges/auth/message_fields.h"

namespace nimbus_auth_windows {

using namespace fields;  // NOLINT: the field helpers read as a table

// Turns the three user records into positional lists and back. Position alone ties the two
// directions together, so an element moved in one ToEncodableList has to move in its
// FromEncodableList as well. The readers check the size first, hand the required elements to the
// constructor and then fill in the optional ones.
EncodableList BridgeUserInfo::ToEncodableList() const {
  return EncodableList{
      EncodableValue(uid_),          Value(email_),       Value(display_name_),
      Value(photo_url_),             Value(phone_number_), EncodableValue(is_anonymous_),
      EncodableValue(is_email_verified_), Value(provider_id_), Value(tenant_id_),
      Value(session_info_),          Value(creation_timestamp_), Value(last_sign_in_timestamp_),
  };
}

BridgeUserInfo BridgeUserInfo::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // The required elements are not adjacent: the flags sit at 5 and 6, after four optional texts.
  BridgeUserInfo info(Required<std::string>(list, 0), Required<bool>(list, 5), Required<bool>(list, 6));
  info.email_ = Optional<std::string>(list, 1);
  info.display_name_ = Optional<std::string>(list, 2);
  info.photo_url_ = Optional<std::string>(list, 3);
  info.phone_number_ = Optional<std::string>(list, 4);
  info.provider_id_ = Optional<std::string>(list, 7);
  info.tenant_id_ = Optional<std::string>(list, 8);
  info.session_info_ = Optional<std::string>(list, 9);
  // The UI side picks 32 or 64 bits by magnitude, so the times are not read as one fixed integer
  // kind.
  info.creation_timestamp_ = OptionalInt(list, 10);
  info.last_sign_in_timestamp_ = OptionalInt(list, 11);
  return info;
}

EncodableList BridgeUserDetails::ToEncodableList() const {
  return EncodableList{Record(user_info_), EncodableValue(provider_data_)};
}

BridgeUserDetails BridgeUserDetails::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // The constructor copies the record, so the details do not depend on the list afterwards.
  const BridgeUserInfo& info = RequiredRecord<BridgeUserInfo>(list, 0);
  return BridgeUserDetails(info, Required<EncodableList>(list, 1));
}

EncodableList BridgeUserProfile::ToEncodableList() const {
  return EncodableList{Value(display_name_), Value(photo_url_), EncodableValue(display_name_changed_),
                       EncodableValue(photo_url_changed_)};
}

BridgeUserProfile BridgeUserProfile::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // Read ahead of the constructor's flags to keep list order: with bad elements at 0 and 2, the
  // failure reported is the one at 0.
  auto display_name = Optional<std::string>(list, 0);
  auto photo_url = Optional<std::string>(list, 1);
  BridgeUserProfile profile(Required<bool>(list, 2), Required<bool>(list, 3));
  profile.display_name_ = std::move(display_name);
  profile.photo_url_ = std::move(photo_url);
  return profile;
}

}  // namespace nimbus_auth_windows
