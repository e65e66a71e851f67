// AuthBridgeNimbusApp: the app a call is aimed at (first argument of every auth call).
#ifndef BRIDGES_AUTH_AUTH_BRIDGE_NIMBUS_APP_H_
#define BRIDGES_AUTH_AUTH_BRIDGE_NIMBUS_APP_H_

#include <optional>
#include <string>

#include "embedding/encodable_value.h"

namespace nimbus_auth_windows {

// 3 list positions: the app's name, then two texts the UI side sends and this
// host only carries.
class AuthBridgeNimbusApp {
 public:
  static constexpr size_t kListSize = 3;

  explicit AuthBridgeNimbusApp(std::string app_name) : app_name_(std::move(app_name)) {}

  const std::string& app_name() const { return app_name_; }
  const std::optional<std::string>& tenant_id() const { return tenant_id_; }
  void set_tenant_id(std::optional<std::string> v) { tenant_id_ = std::move(v); }
  const std::optional<std::string>& auth_domain() const { return auth_domain_; }
  void set_auth_domain(std::optional<std::string> v) { auth_domain_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  // Throws std::bad_variant_access for a wrong kind, std::out_of_range for a short list.
  static AuthBridgeNimbusApp FromEncodableList(const tessera::EncodableList& list);

 private:
  std::string app_name_;
  std::optional<std::string> tenant_id_;
  std::optional<std::string> auth_domain_;
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_AUTH_BRIDGE_NIMBUS_APP_H_
