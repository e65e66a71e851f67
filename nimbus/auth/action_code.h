// Out-of-band action codes: what a mailed code is for, and how a sign-in link is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbus::auth {

// The values are the UI side's numbering, sent over the channel as they are.
enum class ActionCodeOperation : std::int32_t {
  kUnknown = 0,
  kPasswordReset = 1,
  kVerifyEmail = 2,
  kRecoverEmail = 3,
  kEmailSignIn = 4,
  kVerifyAndChangeEmail = 5,
  kRevertSecondFactorAddition = 6,
};

// The operation the service's requestType text names; kUnknown for any other text.
ActionCodeOperation ActionCodeOperationFromRequestType(std::string_view request_type);

// What CheckActionCode learned about a code. For a change of address `email` is the
// new address and `previous_email` the old one; for a recovery `email` is the address
// restored and `previous_email` the one undone; otherwise `previous_email` is empty.
struct ActionCodeInfo {
  ActionCodeOperation operation = ActionCodeOperation::kUnknown;
  std::string email;
  std::string previous_email;
};

// Where a sign-in link leads. The link must be opened by the app itself, so
// `handle_code_in_app` has to be true.
struct ActionCodeSettings {
  std::string url;
  bool handle_code_in_app = false;
};

}  // namespace nimbus::auth
