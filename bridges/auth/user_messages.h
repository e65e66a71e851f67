// The user records of the auth bridge: BridgeUserInfo, BridgeUserDetails, BridgeUserProfile.
#ifndef BRIDGES_AUTH_USER_MESSAGES_H_
#define BRIDGES_AUTH_USER_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "embedding/encodable_value.h"

namespace nimbus_auth_windows {

// Every FromEncodableList below throws std::bad_variant_access for an element
// of the wrong kind, BadAnyCast for a nested record of another class and
// std::out_of_range for a list shorter than kListSize; extra elements are ignored.

// A user's own data, 12 list positions. Positions 8 and 9 are carried only.
class BridgeUserInfo {
 public:
  // Holds users, their provider maps and profile changes as plain values that cross the channel as
  // fixed-length lists. Values that must exist enter through the constructors; optional ones start
  // absent and are filled by setters or by FromEncodableList. A BridgeUserDetails nests a
  // BridgeUserInfo, while a BridgeUserProfile travels as a request whose flags say which texts
  // count. Each kListSize has to match the number of elements its ToEncodableList writes, because
  // the reader checks against it.
  static constexpr size_t kListSize = 12;

  // Anonymous comes before verified; both are bools, so swapped arguments would still compile.
  BridgeUserInfo(std::string uid, bool is_anonymous, bool is_email_verified)
      : uid_(std::move(uid)), is_anonymous_(is_anonymous), is_email_verified_(is_email_verified) {}

  const std::string& uid() const { return uid_; }
  bool is_anonymous() const { return is_anonymous_; }
  bool is_email_verified() const { return is_email_verified_; }
  // An absent text and an empty one are different states: a user converted with nobody signed in
  // has an empty email, not an absent one.
  const std::optional<std::string>& email() const { return email_; }
  void set_email(std::optional<std::string> v) { email_ = std::move(v); }
  const std::optional<std::string>& display_name() const { return display_name_; }
  void set_display_name(std::optional<std::string> v) { display_name_ = std::move(v); }
  const std::optional<std::string>& photo_url() const { return photo_url_; }
  void set_photo_url(std::optional<std::string> v) { photo_url_ = std::move(v); }
  const std::optional<std::string>& phone_number() const { return phone_number_; }
  void set_phone_number(std::optional<std::string> v) { phone_number_ = std::move(v); }
  const std::optional<std::string>& provider_id() const { return provider_id_; }
  void set_provider_id(std::optional<std::string> v) { provider_id_ = std::move(v); }
  // The conversion from an auth user leaves this and the session info absent, but a value read
  // from a list survives the way back into one.
  const std::optional<std::string>& tenant_id() const { return tenant_id_; }
  void set_tenant_id(std::optional<std::string> v) { tenant_id_ = std::move(v); }
  const std::optional<std::string>& session_info() const { return session_info_; }
  void set_session_info(std::optional<std::string> v) { session_info_ = std::move(v); }
  const std::optional<int64_t>& creation_timestamp() const { return creation_timestamp_; }
  void set_creation_timestamp(std::optional<int64_t> v) { creation_timestamp_ = v; }
  const std::optional<int64_t>& last_sign_in_timestamp() const { return last_sign_in_timestamp_; }
  void set_last_sign_in_timestamp(std::optional<int64_t> v) { last_sign_in_timestamp_ = v; }

  // Absent values still take their place, so later positions do not shift: without an email the
  // display name stays at 2.
  tessera::EncodableList ToEncodableList() const;
  static BridgeUserInfo FromEncodableList(const tessera::EncodableList& list);

 private:
  // Members stand in list order, 0 to 11.
  std::string uid_;
  std::optional<std::string> email_;
  std::optional<std::string> display_name_;
  std::optional<std::string> photo_url_;
  std::optional<std::string> phone_number_;
  bool is_anonymous_;
  bool is_email_verified_;
  std::optional<std::string> provider_id_;
  std::optional<std::string> tenant_id_;
  std::optional<std::string> session_info_;
  std::optional<int64_t> creation_timestamp_;
  std::optional<int64_t> last_sign_in_timestamp_;
};

// A user with one map per linked provider, 2 list positions.
class BridgeUserDetails {
 public:
  static constexpr size_t kListSize = 2;

  // Both parts are taken by value and moved, so passing temporaries avoids copying the provider
  // maps.
  BridgeUserDetails(BridgeUserInfo user_info, tessera::EncodableList provider_data)
      : user_info_(std::move(user_info)), provider_data_(std::move(provider_data)) {}

  // With no setters, a changed user or provider list means building new details.
  const BridgeUserInfo& user_info() const { return user_info_; }
  const tessera::EncodableList& provider_data() const { return provider_data_; }

  tessera::EncodableList ToEncodableList() const;
  static BridgeUserDetails FromEncodableList(const tessera::EncodableList& list);

 private:
  BridgeUserInfo user_info_;
  tessera::EncodableList provider_data_;
};

// A profile change, 4 list positions: each text applies only when its flag is set.
class BridgeUserProfile {
 public:
  static constexpr size_t kListSize = 4;

  // Both texts start absent. Built with (true, false) and left so, the profile asks for the
  // display name to be removed and the photo URL kept.
  BridgeUserProfile(bool display_name_changed, bool photo_url_changed)
      : display_name_changed_(display_name_changed), photo_url_changed_(photo_url_changed) {}

  const std::optional<std::string>& display_name() const { return display_name_; }
  // Does not raise the flag, which is fixed at construction; with a false flag the text is
  // ignored.
  void set_display_name(std::optional<std::string> v) { display_name_ = std::move(v); }
  const std::optional<std::string>& photo_url() const { return photo_url_; }
  void set_photo_url(std::optional<std::string> v) { photo_url_ = std::move(v); }
  bool display_name_changed() const { return display_name_changed_; }
  bool photo_url_changed() const { return photo_url_changed_; }

  tessera::EncodableList ToEncodableList() const;
  static BridgeUserProfile FromEncodableList(const tessera::EncodableList& list);

 private:
  std::optional<std::string> display_name_;
  std::optional<std::string> photo_url_;
  bool display_name_changed_;
  bool photo_url_changed_;
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_USER_MESSAGES_H_
