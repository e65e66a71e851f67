// Conversion of the auth client's users and sign-in results into the bridge's records.
#include "bridges/auth/user_conversion.h"

#include <string>
#include <utility>

namespace nimbus_auth_windows {
namespace {

using tessera::EncodableList;
using tessera::EncodableMap;
using tessera::EncodableValue;

EncodableValue ToEncodable(const nimbus::Variant& value) {
  if (value.is_int64()) return EncodableValue(value.int64_value());
  if (value.is_double()) return EncodableValue(value.double_value());
  if (value.is_bool()) return EncodableValue(value.bool_value());
  if (value.is_string()) return EncodableValue(std::string(value.string_value()));
  if (value.is_map()) return EncodableValue(ToEncodableMap(value.map()));
  return EncodableValue();  // null, vector, blob
}

BridgeUserInfo InfoOf(const nimbus::auth::UserSnapshot& user) {
  BridgeUserInfo info(user.info.uid, user.is_anonymous, user.is_email_verified);
  info.set_email(user.info.email);
  info.set_display_name(user.info.display_name);
  info.set_photo_url(user.info.photo_url);
  info.set_phone_number(user.info.phone_number);
  info.set_provider_id(user.info.provider_id);
  info.set_creation_timestamp(user.metadata.creation_timestamp);
  info.set_last_sign_in_timestamp(user.metadata.last_sign_in_timestamp);
  return info;
}

}  // namespace

BridgeUserInfo ToBridgeUserInfo(const nimbus::auth::User& user) { return InfoOf(user.TakeSnapshot()); }

EncodableMap ToProviderDataMap(const nimbus::auth::UserInfoInterface& entry) {
  return EncodableMap{
      {EncodableValue("displayName"), EncodableValue(entry.display_name())},
      {EncodableValue("email"), EncodableValue(entry.email())},
      {EncodableValue("isEmailVerified"), EncodableValue(true)},
      {EncodableValue("phoneNumber"), EncodableValue(entry.phone_number())},
      {EncodableValue("photoUrl"), EncodableValue(entry.photo_url())},
      {EncodableValue("uid"), EncodableValue(entry.uid())},
      {EncodableValue("providerId"), EncodableValue(entry.provider_id())},
      {EncodableValue("isAnonymous"), EncodableValue(false)},
  };
}

BridgeUserDetails ToBridgeUserDetails(const nimbus::auth::User& user) {
  nimbus::auth::UserSnapshot snapshot = user.TakeSnapshot();
  EncodableList provider_data;
  provider_data.reserve(snapshot.provider_data.size());
  for (auto& fields : snapshot.provider_data) {
    provider_data.emplace_back(ToProviderDataMap(nimbus::auth::UserInfoInterfaceImpl(std::move(fields))));
  }
  return BridgeUserDetails(InfoOf(snapshot), std::move(provider_data));
}

BridgeUserCredential ToBridgeUserCredential(const nimbus::auth::AuthResult& result) {
  BridgeAdditionalUserInfo additional(result.additional_user_info.is_new_user);
  additional.set_provider_id(result.additional_user_info.provider_id);
  additional.set_username(result.additional_user_info.user_name);
  additional.set_profile(ToEncodableMap(result.additional_user_info.profile));
  BridgeUserCredential credential;
  credential.set_user(ToBridgeUserDetails(result.user));
  credential.set_additional_user_info(std::move(additional));
  return credential;
}

BridgeUserCredential ToBridgeUserCredential(const nimbus::auth::User& user) {
  BridgeUserCredential credential;
  credential.set_user(BridgeUserDetails(ToBridgeUserInfo(user), EncodableList{}));
  return credential;
}

EncodableMap ToEncodableMap(const std::map<nimbus::Variant, nimbus::Variant>& map) {
  EncodableMap out;
  for (const auto& [key, value] : map) out.insert_or_assign(ToEncodable(key), ToEncodable(value));
  return out;
}

}  // namespace nimbus_auth_windows
