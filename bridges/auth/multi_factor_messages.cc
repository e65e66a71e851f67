// Multi-factor records of the auth bridge: list forms.
#include "bridges/auth/multi_factor_messages.h"

#include "bridges/auth/message_fields.h"

namespace nimbus_auth_windows {

using namespace fields;  // NOLINT: the field helpers read as a table

// The element order is the wire format: it has to agree with the indexes in FromEncodableList and
// with the UI side. Absent optional fields still take up their position as null, which keeps the
// list at kListSize elements.
EncodableList BridgeMultiFactorInfo::ToEncodableList() const {
  return EncodableList{Value(display_name_), EncodableValue(enrollment_timestamp_), Value(factor_id_),
                       EncodableValue(uid_), Value(phone_number_)};
}

BridgeMultiFactorInfo BridgeMultiFactorInfo::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  auto display_name = Optional<std::string>(list, 0);
  // Only a double element is accepted. An integer element, even one of equal value, throws
  // std::bad_variant_access.
  double enrollment_timestamp = Required<double>(list, 1);
  auto factor_id = Optional<std::string>(list, 2);
  // The constructor needs both required fields, so the earlier positions wait in locals until the
  // uid at position 3 has been read.
  BridgeMultiFactorInfo info(enrollment_timestamp, Required<std::string>(list, 3));
  info.display_name_ = std::move(display_name);
  info.factor_id_ = std::move(factor_id);
  info.phone_number_ = Optional<std::string>(list, 4);
  return info;
}

EncodableList BridgeMultiFactorSession::ToEncodableList() const { return EncodableList{EncodableValue(id_)}; }

BridgeMultiFactorSession BridgeMultiFactorSession::FromEncodableList(const EncodableList& list) {
  // Only shorter lists are refused. A list of two elements passes, and the second is ignored.
  CheckSize(list, kListSize);
  return BridgeMultiFactorSession(Required<std::string>(list, 0));
}

EncodableList BridgePhoneMultiFactorAssertion::ToEncodableList() const {
  return EncodableList{EncodableValue(verification_id_), EncodableValue(verification_code_)};
}

BridgePhoneMultiFactorAssertion BridgePhoneMultiFactorAssertion::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // Read in its own statement, because the order of two reads inside the constructor call would be
  // open.
  auto verification_id = Required<std::string>(list, 0);
  return BridgePhoneMultiFactorAssertion(std::move(verification_id), Required<std::string>(list, 1));
}

EncodableList BridgeTotpSecret::ToEncodableList() const {
  return EncodableList{Value(code_interval_seconds_), Value(code_length_), Value(completion_deadline_),
                       Value(hashing_algorithm_), EncodableValue(secret_key_)};
}

BridgeTotpSecret BridgeTotpSecret::FromEncodableList(const EncodableList& list) {
  CheckSize(list, kListSize);
  // A 32-bit 30 is read as a 64-bit 30 and is also written back as 64-bit, so the value survives a
  // round trip but its width may not.
  auto interval = OptionalInt(list, 0);
  auto length = OptionalInt(list, 1);
  auto deadline = OptionalInt(list, 2);
  auto algorithm = Optional<std::string>(list, 3);
  BridgeTotpSecret secret(Required<std::string>(list, 4));
  secret.code_interval_seconds_ = interval;
  secret.code_length_ = length;
  secret.completion_deadline_ = deadline;
  secret.hashing_algorithm_ = std::move(algorithm);
  return secret;
}

}  // namespace nimbus_auth_windows
