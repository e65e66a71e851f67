// Action-code records of the auth bridge: list forms.
#include "bridges/auth/action_code_messages.h"

#include "bridges/auth/message_fields.h"

namespace nimbus_auth_windows {

using namespace fields;  // NOLINT: the field helpers read as a table

// Each record is written as a flat list and read back by position, so the order in a
// ToEncodableList and the indexes in its FromEncodableList must change together. Reading starts
// with CheckSize, before any element is touched.
EncodableList BridgeActionCodeInfoData::ToEncodableList() const {
  return EncodableList{Value(email_), Value(previous_email_)};
}

BridgeActionCodeInfoData BridgeActionCodeInfoData::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  BridgeActionCodeInfoData data;
  data.email_ = Optional<std::string>(list, 0);
  data.previous_email_ = Optional<std::string>(list, 1);
  return data;
}

EncodableList BridgeActionCodeInfo::ToEncodableList() const {
  return EncodableList{EncodableValue(operation_), Record(data_)};
}

// The second position holds a whole BridgeActionCodeInfoData, decoded as a record of its own
// rather than spread into this list.
BridgeActionCodeInfo BridgeActionCodeInfo::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  int32_t operation = Required<int32_t>(list, 0);
  return BridgeActionCodeInfo(operation, RequiredRecord<BridgeActionCodeInfoData>(list, 1));
}

// Required and optional fields are mixed: install_app_ is at index 5 and hosting_domain_ at index
// 7, the last of the 8.
EncodableList BridgeActionCodeSettings::ToEncodableList() const {
  return EncodableList{EncodableValue(url_),        Value(link_domain_),  EncodableValue(handle_in_app_),
                       Value(bundle_id_),           Value(package_name_), EncodableValue(install_app_),
                       Value(minimum_version_),     Value(hosting_domain_)};
}

BridgeActionCodeSettings BridgeActionCodeSettings::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  auto url = Required<std::string>(list, 0);
  auto link_domain = Optional<std::string>(list, 1);
  bool handle_in_app = Required<bool>(list, 2);
  // The constructor needs all three required fields, so index 5 is read ahead of 3 and 4, and
  // link_domain waits in a local until the object exists.
  BridgeActionCodeSettings settings(std::move(url), handle_in_app, Required<bool>(list, 5));
  settings.link_domain_ = std::move(link_domain);
  settings.bundle_id_ = Optional<std::string>(list, 3);
  settings.package_name_ = Optional<std::string>(list, 4);
  settings.minimum_version_ = Optional<std::string>(list, 6);
  settings.hosting_domain_ = Optional<std::string>(list, 7);
  return settings;
}

}  // namespace nimbus_auth_windows
