// Sign-in results of the auth bridge: BridgeUserCredential and the records it nests, BridgeIdTokenResult.
#ifndef BRIDGES_AUTH_CREDENTIAL_MESSAGES_H_
#define BRIDGES_AUTH_CREDENTIAL_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "bridges/auth/user_messages.h"
#include "embedding/encodable_value.h"

namespace nimbus_auth_windows {

// FromEncodableList throws as described in user_messages.h.

// What a sign-in learnt beyond the user, 5 list positions. Position 3 is carried only.
class BridgeAdditionalUserInfo {
 public:
  // Must equal the number of values ToEncodableList writes, since FromEncodableList checks
  // incoming lists against it. A new field needs this number and both conversions changed, and the
  // UI side has to agree on the layout.
  static constexpr size_t kListSize = 5;

  // Only the new-user flag is mandatory; the optional fields start absent and are filled by the
  // setters or by decoding.
  explicit BridgeAdditionalUserInfo(bool is_new_user) : is_new_user_(is_new_user) {}

  bool is_new_user() const { return is_new_user_; }
  const std::optional<std::string>& provider_id() const { return provider_id_; }
  // Takes the value by copy or move and then moves it in; passing std::nullopt clears the field.
  // The other setters for texts, maps and records work the same way.
  void set_provider_id(std::optional<std::string> v) { provider_id_ = std::move(v); }
  const std::optional<std::string>& username() const { return username_; }
  void set_username(std::optional<std::string> v) { username_ = std::move(v); }
  const std::optional<std::string>& authorization_code() const { return authorization_code_; }
  void set_authorization_code(std::optional<std::string> v) { authorization_code_ = std::move(v); }
  // An absent profile and an empty map are different states, so test the optional before reading
  // the map.
  const std::optional<tessera::EncodableMap>& profile() const { return profile_; }
  void set_profile(std::optional<tessera::EncodableMap> v) { profile_ = std::move(v); }

  // Writes the flag at position 0, then provider id, username, authorization code and profile at 1
  // to 4. Absent fields keep their position, so the list has 5 entries in every case.
  tessera::EncodableList ToEncodableList() const;
  static BridgeAdditionalUserInfo FromEncodableList(const tessera::EncodableList& list);

 private:
  // Has no default value; the constructor sets it, and there is no default constructor that could
  // leave it unset.
  bool is_new_user_;
  std::optional<std::string> provider_id_;
  std::optional<std::string> username_;
  std::optional<std::string> authorization_code_;
  std::optional<tessera::EncodableMap> profile_;
};

// A credential as the UI side describes one, 4 list positions; carried only.
class BridgeAuthCredential {
 public:
  static constexpr size_t kListSize = 4;

  // Takes the three fields that decoding requires, at positions 0 to 2. The access token, at
  // position 3, is the only one that may be absent.
  BridgeAuthCredential(std::string provider_id, std::string sign_in_method, int64_t native_id)
      : provider_id_(std::move(provider_id)), sign_in_method_(std::move(sign_in_method)), native_id_(native_id) {}

  const std::string& provider_id() const { return provider_id_; }
  const std::string& sign_in_method() const { return sign_in_method_; }
  int64_t native_id() const { return native_id_; }
  const std::optional<std::string>& access_token() const { return access_token_; }
  // The token is not a constructor argument, so a credential that has one needs this call before
  // it is encoded.
  void set_access_token(std::optional<std::string> v) { access_token_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  static BridgeAuthCredential FromEncodableList(const tessera::EncodableList& list);

 private:
  std::string provider_id_;
  std::string sign_in_method_;
  // Has no default value, so any constructor added later must set it.
  int64_t native_id_;
  std::optional<std::string> access_token_;
};

// The reply of every sign-in, link, unlink and re-authentication, 3 list positions.
class BridgeUserCredential {
 public:
  // Counts the nested records, not their fields: a user, its additional info and a credential take
  // one position each, whatever their own list sizes are.
  static constexpr size_t kListSize = 3;

  // Starts with all three records absent, which still encodes to a list of three positions.
  BridgeUserCredential() = default;

  // Returns a reference to the optional itself. Check that it holds a user before dereferencing
  // it, and do not keep the reference past a later set_user or the end of this object.
  const std::optional<BridgeUserDetails>& user() const { return user_; }
  void set_user(std::optional<BridgeUserDetails> v) { user_ = std::move(v); }
  const std::optional<BridgeAdditionalUserInfo>& additional_user_info() const { return additional_user_info_; }
  void set_additional_user_info(std::optional<BridgeAdditionalUserInfo> v) { additional_user_info_ = std::move(v); }
  const std::optional<BridgeAuthCredential>& credential() const { return credential_; }
  void set_credential(std::optional<BridgeAuthCredential> v) { credential_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  static BridgeUserCredential FromEncodableList(const tessera::EncodableList& list);

 private:
  // Nested records are held by value, so copying a reply copies them too and the copy shares
  // nothing with the original.
  std::optional<BridgeUserDetails> user_;
  std::optional<BridgeAdditionalUserInfo> additional_user_info_;
  std::optional<BridgeAuthCredential> credential_;
};

// The reply of the ID-token request, 7 list positions; this host sets only the token.
class BridgeIdTokenResult {
 public:
  // Stays 7 even when only the token is set, because the absent fields are written as well.
  static constexpr size_t kListSize = 7;

  BridgeIdTokenResult() = default;

  const std::optional<std::string>& token() const { return token_; }
  void set_token(std::optional<std::string> v) { token_ = std::move(v); }
  const std::optional<int64_t>& expiration_timestamp() const { return expiration_timestamp_; }
  // A plain copy is enough here: an optional integer owns no memory, so moving it would gain
  // nothing.
  void set_expiration_timestamp(std::optional<int64_t> v) { expiration_timestamp_ = v; }
  const std::optional<int64_t>& auth_timestamp() const { return auth_timestamp_; }
  void set_auth_timestamp(std::optional<int64_t> v) { auth_timestamp_ = v; }
  const std::optional<int64_t>& issued_at_timestamp() const { return issued_at_timestamp_; }
  void set_issued_at_timestamp(std::optional<int64_t> v) { issued_at_timestamp_ = v; }
  const std::optional<std::string>& sign_in_provider() const { return sign_in_provider_; }
  void set_sign_in_provider(std::optional<std::string> v) { sign_in_provider_ = std::move(v); }
  const std::optional<tessera::EncodableMap>& claims() const { return claims_; }
  void set_claims(std::optional<tessera::EncodableMap> v) { claims_ = std::move(v); }
  const std::optional<std::string>& second_factor() const { return second_factor_; }
  void set_second_factor(std::optional<std::string> v) { second_factor_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  static BridgeIdTokenResult FromEncodableList(const tessera::EncodableList& list);

 private:
  std::optional<std::string> token_;
  // The three times are independently optional and share one type, so the compiler cannot catch a
  // mix-up between them. Zero is a value of its own, distinct from absent.
  std::optional<int64_t> expiration_timestamp_;
  std::optional<int64_t> auth_timestamp_;
  std::optional<int64_t> issued_at_timestamp_;
  std::optional<std::string> sign_in_provider_;
  std::optional<tessera::EncodableMap> claims_;
  std::optional<std::string> second_factor_;
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_CREDENTIAL_MESSAGES_H_
