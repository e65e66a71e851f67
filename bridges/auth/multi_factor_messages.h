// Multi-factor records of the auth bridge, codec only: BridgeMultiFactorInfo, BridgeMultiFactorSession,
// BridgePhoneMultiFactorAssertion, BridgeTotpSecret.
#ifndef BRIDGES_AUTH_MULTI_FACTOR_MESSAGES_H_
#define BRIDGES_AUTH_MULTI_FACTOR_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "embedding/encodable_value.h"

namespace nimbus_auth_windows {

// No operation of this host reads or writes these; they are carried faithfully.
// FromEncodableList throws as described in user_messages.h.

// 5 list positions: display name, enrollment time (double, req), factor id, uid (req), phone number.
class BridgeMultiFactorInfo {
 public:
  // The least number of elements FromEncodableList accepts. It has to grow together with the list
  // built in ToEncodableList, or a read could go past the end of a short list.
  static constexpr size_t kListSize = 5;

  // Takes just the required fields, so no instance can lack them; the optional ones start out
  // absent and are filled through setters or by FromEncodableList.
  BridgeMultiFactorInfo(double enrollment_timestamp, std::string uid)
      : enrollment_timestamp_(enrollment_timestamp), uid_(std::move(uid)) {}

  const std::optional<std::string>& display_name() const { return display_name_; }
  void set_display_name(std::optional<std::string> v) { display_name_ = std::move(v); }
  // Required fields have no setter, so changing one means building a new record.
  double enrollment_timestamp() const { return enrollment_timestamp_; }
  const std::optional<std::string>& factor_id() const { return factor_id_; }
  void set_factor_id(std::optional<std::string> v) { factor_id_ = std::move(v); }
  const std::string& uid() const { return uid_; }
  const std::optional<std::string>& phone_number() const { return phone_number_; }
  void set_phone_number(std::optional<std::string> v) { phone_number_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  static BridgeMultiFactorInfo FromEncodableList(const tessera::EncodableList& list);

 private:
  // The members stand in the order of their list positions, 0 to 4.
  std::optional<std::string> display_name_;
  double enrollment_timestamp_;
  std::optional<std::string> factor_id_;
  std::string uid_;
  std::optional<std::string> phone_number_;
};

// 1 list position: the session id.
class BridgeMultiFactorSession {
 public:
  static constexpr size_t kListSize = 1;

  // Explicit, so that a plain string does not silently turn into a session. The id is taken as it
  // is, and an empty one is not refused.
  explicit BridgeMultiFactorSession(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }

  tessera::EncodableList ToEncodableList() const;
  static BridgeMultiFactorSession FromEncodableList(const tessera::EncodableList& list);

 private:
  std::string id_;
};

// 2 list positions: verification id and code, both required.
class BridgePhoneMultiFactorAssertion {
 public:
  static constexpr size_t kListSize = 2;

  // Both parameters are strings, so swapping them would still compile. The order is that of the
  // list: id at position 0, code at position 1.
  BridgePhoneMultiFactorAssertion(std::string verification_id, std::string verification_code)
      : verification_id_(std::move(verification_id)), verification_code_(std::move(verification_code)) {}
  const std::string& verification_id() const { return verification_id_; }
  const std::string& verification_code() const { return verification_code_; }

  tessera::EncodableList ToEncodableList() const;
  static BridgePhoneMultiFactorAssertion FromEncodableList(const tessera::EncodableList& list);

 private:
  std::string verification_id_;
  std::string verification_code_;
};

// 5 list positions: three optional integers, an optional text, the secret key (req).
class BridgeTotpSecret {
 public:
  static constexpr size_t kListSize = 5;

  // The secret key comes last in the list, at position 4, yet it is the only constructor argument
  // because it is the only required field.
  explicit BridgeTotpSecret(std::string secret_key) : secret_key_(std::move(secret_key)) {}

  // Absent and zero are different: nullopt is written as null, while a set 0 is written as the
  // integer 0. The returned reference is valid only as long as the record. The same holds for the
  // other optional integers.
  const std::optional<int64_t>& code_interval_seconds() const { return code_interval_seconds_; }
  void set_code_interval_seconds(std::optional<int64_t> v) { code_interval_seconds_ = v; }
  const std::optional<int64_t>& code_length() const { return code_length_; }
  void set_code_length(std::optional<int64_t> v) { code_length_ = v; }
  const std::optional<int64_t>& completion_deadline() const { return completion_deadline_; }
  void set_completion_deadline(std::optional<int64_t> v) { completion_deadline_ = v; }
  const std::optional<std::string>& hashing_algorithm() const { return hashing_algorithm_; }
  void set_hashing_algorithm(std::optional<std::string> v) { hashing_algorithm_ = std::move(v); }
  const std::string& secret_key() const { return secret_key_; }

  tessera::EncodableList ToEncodableList() const;
  // Being a member, it fills the private optional fields directly once the constructor has taken
  // the key. A list with fewer than five elements is refused before any element is read.
  static BridgeTotpSecret FromEncodableList(const tessera::EncodableList& list);

 private:
  std::optional<int64_t> code_interval_seconds_;
  std::optional<int64_t> code_length_;
  std::optional<int64_t> completion_deadline_;
  std::optional<std::string> hashing_algorithm_;
  std::string secret_key_;
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_MULTI_FACTOR_MESSAGES_H_
