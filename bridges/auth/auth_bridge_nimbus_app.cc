// AuthBridgeNimbusApp: the app a call is aimed at.
#include "bridges/auth/auth_bridge_nimbus_app.h"

#include "bridges/auth/message_fields.h"

namespace nimbus_auth_windows {

using namespace fields;  // NOLINT: the field helpers read as a table

EncodableList AuthBridgeNimbusApp::ToEncodableList() const {
  return EncodableList{EncodableValue(app_name_), Value(tenant_id_), Value(auth_domain_)};
}

AuthBridgeNimbusApp AuthBridgeNimbusApp::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  AuthBridgeNimbusApp app(Required<std::string>(list, 0));
  app.tenant_id_ = Optional<std::string>(list, 1);
  app.auth_domain_ = Optional<std::string>(list, 2);
  return app;
}

}  // namespace nimbus_auth_windows
