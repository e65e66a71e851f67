// Conversion of the auth client's users and sign-in results into the bridge's records.
#include "bridges/auth/user_conversion.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nimbus/auth/auth_data.h"

namespace nimbus_auth_windows {
namespace {

using tessera::EncodableList;
using tessera::EncodableMap;
using tessera::EncodableValue;

// Recursive together with ToEncodableMap: a map inside a map is converted level by level.
EncodableValue ToEncodable(const nimbus::Variant& value) {
  if (value.is_int64()) return EncodableValue(value.int64_value());
  if (value.is_double()) return EncodableValue(value.double_value());
  if (value.is_bool()) return EncodableValue(value.bool_value());
  // Copied into a std::string, so the converted value owns its text and can outlive the variant.
  if (value.is_string()) return EncodableValue(std::string(value.string_value()));
  if (value.is_map()) return EncodableValue(ToEncodableMap(value.map()));
  return EncodableValue();  // null, vector, blob
}

// One consistent copy of the current user and its provider entries, taken
// under the user lock, so a concurrent sign-in can neither free nor half-change
// what is read.
struct Snapshot {
  nimbus::auth::UserRecord record;
  std::vector<nimbus::auth::UserInfoFields> providers;
};

Snapshot Take(const nimbus::auth::User& user) {
  Snapshot snapshot;
  nimbus::auth::AuthData* data = user.auth_data();
  if (data == nullptr) return snapshot;
  nimbus::PlainLock lock(data->user_mutex);
  if (data->user_record == nullptr) return snapshot;
  snapshot.record = *data->user_record;
  for (const auto& entry : data->provider_entries) snapshot.providers.push_back(entry->fields());
  return snapshot;
}

// Works on a copied record, so it needs no lock. The timestamps are passed on unchanged, without
// any change of unit.
BridgeUserInfo InfoOf(const nimbus::auth::UserRecord& user) {
  BridgeUserInfo info(user.uid, user.is_anonymous, user.is_email_verified);
  info.set_email(user.email);
  info.set_display_name(user.display_name);
  info.set_photo_url(user.photo_url);
  info.set_phone_number(user.phone_number);
  info.set_provider_id(user.provider_id);
  info.set_creation_timestamp(user.creation_time);
  info.set_last_sign_in_timestamp(user.last_sign_in_time);
  return info;
}

}  // namespace

BridgeUserInfo ToBridgeUserInfo(const nimbus::auth::User& user) { return InfoOf(Take(user).record); }

EncodableMap ToProviderDataMap(const nimbus::auth::UserInfoInterface& entry) {
  // isEmailVerified and isAnonymous are constants here and are not read from the entry; the other
  // values come from it.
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
  // One snapshot serves both the info and the provider list, so the two describe the same user.
  // The lock is already released when the conversion below runs.
  Snapshot snapshot = Take(user);
  EncodableList provider_data;
  provider_data.reserve(snapshot.providers.size());
  for (auto& fields : snapshot.providers) {
    // The fields are moved out of the local snapshot into a temporary, which lives until this
    // statement ends, long enough for the map to be built from it. Only `providers` is emptied
    // this way; `record` is still intact for the return below.
    provider_data.emplace_back(ToProviderDataMap(nimbus::auth::UserInfoInterfaceImpl(std::move(fields))));
  }
  return BridgeUserDetails(InfoOf(snapshot.record), std::move(provider_data));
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
  // Only the user's info is filled in: the provider list is empty and the additional user info
  // stays unset, since a bare User comes without sign-in details.
  credential.set_user(BridgeUserDetails(ToBridgeUserInfo(user), EncodableList{}));
  return credential;
}

EncodableMap ToEncodableMap(const std::map<nimbus::Variant, nimbus::Variant>& map) {
  EncodableMap out;
  // Keys are converted like values, so different keys can become equal: two vector keys both turn
  // into null. insert_or_assign then keeps one entry, with the value that comes later in the
  // source map's order.
  for (const auto& [key, value] : map) out.insert_or_assign(ToEncodable(key), ToEncodable(value));
  return out;
}

}  // namespace nimbus_auth_windows
