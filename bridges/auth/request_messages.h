// Request records of the auth bridge: BridgeSignInProvider, BridgeNimbusAuthSettings, BridgeVerifyPhoneNumberRequest.
#ifndef BRIDGES_AUTH_REQUEST_MESSAGES_H_
#define BRIDGES_AUTH_REQUEST_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "embedding/encodable_value.h"

namespace nimbus_auth_windows {

// FromEncodableList throws as described in user_messages.h.

// A federated provider, 3 list positions: id, scopes (list), custom parameters (map).
class BridgeSignInProvider {
 public:
  // Compared with the size of incoming lists. A new field needs this count, ToEncodableList and
  // FromEncodableList changed together, and the sending side as well.
  static constexpr size_t kListSize = 3;

  // Takes the one required field; the optionals start out empty and are filled by the setters or
  // by FromEncodableList.
  explicit BridgeSignInProvider(std::string provider_id) : provider_id_(std::move(provider_id)) {}

  const std::string& provider_id() const { return provider_id_; }
  // An absent list and an empty list are different values, and both are kept as they came.
  const std::optional<tessera::EncodableList>& scopes() const { return scopes_; }
  // Taken by value and moved, so a caller can hand over its list without a copy; passing nullopt
  // clears the field.
  void set_scopes(std::optional<tessera::EncodableList> v) { scopes_ = std::move(v); }
  const std::optional<tessera::EncodableMap>& custom_parameters() const { return custom_parameters_; }
  void set_custom_parameters(std::optional<tessera::EncodableMap> v) { custom_parameters_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  // The record owns its strings, list and map, so it does not depend on `list` after the call.
  static BridgeSignInProvider FromEncodableList(const tessera::EncodableList& list);

 private:
  std::string provider_id_;
  std::optional<tessera::EncodableList> scopes_;
  std::optional<tessera::EncodableMap> custom_parameters_;
};

// Auth settings, 5 list positions; carried only (the operation is not provided).
class BridgeNimbusAuthSettings {
 public:
  static constexpr size_t kListSize = 5;

  // There is no default constructor, so the required flag has a definite value in every record.
  explicit BridgeNimbusAuthSettings(bool verification_disabled) : verification_disabled_(verification_disabled) {}

  bool verification_disabled() const { return verification_disabled_; }
  const std::optional<std::string>& access_group() const { return access_group_; }
  void set_access_group(std::optional<std::string> v) { access_group_ = std::move(v); }
  const std::optional<std::string>& test_phone_number() const { return test_phone_number_; }
  void set_test_phone_number(std::optional<std::string> v) { test_phone_number_ = std::move(v); }
  const std::optional<std::string>& test_sms_code() const { return test_sms_code_; }
  void set_test_sms_code(std::optional<std::string> v) { test_sms_code_ = std::move(v); }
  // Three states: absent, false and true. Testing the optional itself only tells whether a value
  // is present: for a stored false, `if (force_challenge())` is taken, so read the value with `*`
  // or value_or.
  const std::optional<bool>& force_challenge() const { return force_challenge_; }
  void set_force_challenge(std::optional<bool> v) { force_challenge_ = v; }

  tessera::EncodableList ToEncodableList() const;
  static BridgeNimbusAuthSettings FromEncodableList(const tessera::EncodableList& list);

 private:
  // The fields are declared in list order, positions 0 to 4, which makes it easy to check them
  // against the two conversions.
  bool verification_disabled_;
  std::optional<std::string> access_group_;
  std::optional<std::string> test_phone_number_;
  std::optional<std::string> test_sms_code_;
  std::optional<bool> force_challenge_;
};

// A phone verification request, 6 list positions; carried only.
class BridgeVerifyPhoneNumberRequest {
 public:
  // Positions 0 to 5, in the order of the private fields below.
  static constexpr size_t kListSize = 6;

  // The timeout is the only required field, although it is second in the list, after the optional
  // phone number.
  explicit BridgeVerifyPhoneNumberRequest(int64_t timeout) : timeout_(timeout) {}

  const std::optional<std::string>& phone_number() const { return phone_number_; }
  void set_phone_number(std::optional<std::string> v) { phone_number_ = std::move(v); }
  // Has no setter: the value is fixed at construction, unless the whole record is assigned. No
  // range is checked here, so zero and negative values are carried as they are.
  int64_t timeout() const { return timeout_; }
  // A token of 0 is a present value and not the same as nullopt, so test with has_value() and not
  // by comparing with zero.
  const std::optional<int64_t>& resending_token() const { return resending_token_; }
  void set_resending_token(std::optional<int64_t> v) { resending_token_ = v; }
  const std::optional<std::string>& test_sms_code() const { return test_sms_code_; }
  void set_test_sms_code(std::optional<std::string> v) { test_sms_code_ = std::move(v); }
  const std::optional<std::string>& factor_info_id() const { return factor_info_id_; }
  void set_factor_info_id(std::optional<std::string> v) { factor_info_id_ = std::move(v); }
  const std::optional<std::string>& factor_session_id() const { return factor_session_id_; }
  void set_factor_session_id(std::optional<std::string> v) { factor_session_id_ = std::move(v); }

  tessera::EncodableList ToEncodableList() const;
  static BridgeVerifyPhoneNumberRequest FromEncodableList(const tessera::EncodableList& list);

 private:
  std::optional<std::string> phone_number_;
  // Has no initializer of its own and relies on the constructor; a further constructor would have
  // to set it too.
  int64_t timeout_;
  std::optional<int64_t> resending_token_;
  std::optional<std::string> test_sms_code_;
  std::optional<std::string> factor_info_id_;
  std::optional<std::string> factor_session_id_;
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_REQUEST_MESSAGES_H_
