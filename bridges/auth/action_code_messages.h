// Action-code records of the auth bridge: BridgeActionCodeInfo, its data, BridgeActionCodeSettings.
#ifndef BRIDGES_AUTH_ACTION_CODE_MESSAGES_H_
#define BRIDGES_AUTH_ACTION_CODE_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "embedding/encodable_value.h"

namespace nimbus_auth_windows {

// These records are decoded and encoded faithfully; no operation of this host
// reads them. FromEncodableList throws as described in user_messages.h.

// 2 optional texts.
class BridgeActionCodeInfoData {
 public:
  static constexpr size_t kListSize = 2;

  BridgeActionCodeInfoData() = default;

  const std::optional<std::string>& email() const { return email_; }
  void set_email(std::optional<std::string> v) { email_ = std::move(v); }
  const std::optional<std::string>& previous_email() const { return previous_email_; }
  void set_previous_email(std::optional<std::string> v) { previous_email_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  static BridgeActionCodeInfoData FromEncodableList(const tessera::EncodableList& list);

 private:
  std::optional<std::string> email_;
  std::optional<std::string> previous_email_;
};

// An operation number (only ever a 32-bit integer on the wire) and its data.
class BridgeActionCodeInfo {
 public:
  static constexpr size_t kListSize = 2;

  BridgeActionCodeInfo(int32_t operation, BridgeActionCodeInfoData data)
      : operation_(operation), data_(std::move(data)) {}

  int32_t operation() const { return operation_; }
  const BridgeActionCodeInfoData& data() const { return data_; }

  tessera::EncodableList ToEncodableList() const;
  static BridgeActionCodeInfo FromEncodableList(const tessera::EncodableList& list);

 private:
  int32_t operation_;
  BridgeActionCodeInfoData data_;
};

// 8 list positions: url (req), link domain, handle in app (req), bundle id,
// package name, install app (req), minimum version, hosting domain.
class BridgeActionCodeSettings {
 public:
  static constexpr size_t kListSize = 8;

  BridgeActionCodeSettings(std::string url, bool handle_in_app, bool install_app)
      : url_(std::move(url)), handle_in_app_(handle_in_app), install_app_(install_app) {}

  const std::string& url() const { return url_; }
  bool handle_in_app() const { return handle_in_app_; }
  bool install_app() const { return install_app_; }
  const std::optional<std::string>& link_domain() const { return link_domain_; }
  void set_link_domain(std::optional<std::string> v) { link_domain_ = std::move(v); }
  const std::optional<std::string>& bundle_id() const { return bundle_id_; }
  void set_bundle_id(std::optional<std::string> v) { bundle_id_ = std::move(v); }
  const std::optional<std::string>& package_name() const { return package_name_; }
  void set_package_name(std::optional<std::string> v) { package_name_ = std::move(v); }
  const std::optional<std::string>& minimum_version() const { return minimum_version_; }
  void set_minimum_version(std::optional<std::string> v) { minimum_version_ = std::move(v); }
  const std::optional<std::string>& hosting_domain() const { return hosting_domain_; }
  void set_hosting_domain(std::optional<std::string> v) { hosting_domain_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  static BridgeActionCodeSettings FromEncodableList(const tessera::EncodableList& list);

 private:
  std::string url_;
  std::optional<std::string> link_domain_;
  bool handle_in_app_;
  std::optional<std::string> bundle_id_;
  std::optional<std::string> package_name_;
  bool install_app_;
  std::optional<std::string> minimum_version_;
  std::optional<std::string> hosting_domain_;
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_ACTION_CODE_MESSAGES_H_
