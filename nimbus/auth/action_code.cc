// The service's requestType texts of mailed codes.
#include "nimbus/auth/action_code.h"

namespace nimbus::auth {
namespace {

// Translates the service's request type text into an ActionCodeOperation by a linear search of a
// constant table, so supporting another type takes one more table row.
struct RequestTypeOperation {
  std::string_view request_type;
  ActionCodeOperation operation;
};

constexpr RequestTypeOperation kRequestTypes[] = {
    {"PASSWORD_RESET", ActionCodeOperation::kPasswordReset},
    {"VERIFY_EMAIL", ActionCodeOperation::kVerifyEmail},
    {"RECOVER_EMAIL", ActionCodeOperation::kRecoverEmail},
    {"EMAIL_SIGNIN", ActionCodeOperation::kEmailSignIn},
    {"VERIFY_AND_CHANGE_EMAIL", ActionCodeOperation::kVerifyAndChangeEmail},
    {"REVERT_SECOND_FACTOR_ADDITION", ActionCodeOperation::kRevertSecondFactorAddition},
};

}  // namespace

ActionCodeOperation ActionCodeOperationFromRequestType(std::string_view request_type) {
  for (const RequestTypeOperation& entry : kRequestTypes) {
    // The comparison is exact and case-sensitive: "VERIFY_EMAIL" gives kVerifyEmail, while
    // "verify_email" falls through to kUnknown.
    if (entry.request_type == request_type) return entry.operation;
  }
  return ActionCodeOperation::kUnknown;
}

}  // namespace nimbus::auth
