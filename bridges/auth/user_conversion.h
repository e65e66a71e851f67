// Conversion of the auth client's users and sign-in results into the bridge's records.
#ifndef BRIDGES_AUTH_USER_CONVERSION_H_
#define BRIDGES_AUTH_USER_CONVERSION_H_

#include <map>

#include "bridges/auth/credential_messages.h"
#include "bridges/auth/user_messages.h"
#include "embedding/encodable_value.h"
#include "nimbus/auth/auth_result.h"
#include "nimbus/auth/user.h"
#include "nimbus/util/variant.h"

namespace nimbus_auth_windows {

// Every function reads the user once (User::TakeSnapshot), from any thread. A handle
// with nobody signed in gives empty texts and zero times, all present.

// The user's own data; texts and times always present, positions 8 and 9 absent.
BridgeUserInfo ToBridgeUserInfo(const nimbus::auth::User& user);

// One provider-data entry: the six texts under their keys, "isEmailVerified"
// true and "isAnonymous" false for every entry.
tessera::EncodableMap ToProviderDataMap(const nimbus::auth::UserInfoInterface& entry);

// The user with one provider map per linked provider, in the user's order.
BridgeUserDetails ToBridgeUserDetails(const nimbus::auth::User& user);

// A sign-in result: the user's details, additional information (is_new_user
// false; provider id, user name and profile always present); no credential.
BridgeUserCredential ToBridgeUserCredential(const nimbus::auth::AuthResult& result);

// A credential sign-in's user: its info with an empty provider list, nothing else.
BridgeUserCredential ToBridgeUserCredential(const nimbus::auth::User& user);

// A variant map as a channel map. Vectors and blobs become null (no channel
// kind holds them), nested maps convert recursively; when two keys convert to
// the same value, the later entry wins.
tessera::EncodableMap ToEncodableMap(const std::map<nimbus::Variant, nimbus::Variant>& map);

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_USER_CONVERSION_H_
