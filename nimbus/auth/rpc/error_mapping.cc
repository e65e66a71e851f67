// Server error texts to AuthError codes: one table, then a few marker rules.
#include "nimbus/auth/rpc/error_mapping.h"

#include <optional>

namespace nimbus::auth {
namespace {

struct TextCode {
  std::string_view text;
  AuthError code;
};

constexpr TextCode kServerTexts[] = {
    {"INVALID_CUSTOM_TOKEN", kAuthErrorInvalidCustomToken},
    {"CREDENTIAL_MISMATCH", kAuthErrorCustomTokenMismatch},
    {"INVALID_IDP_RESPONSE", kAuthErrorInvalidCredential},
    {"USER_DISABLED", kAuthErrorUserDisabled},
    {"OPERATION_NOT_ALLOWED", kAuthErrorOperationNotAllowed},
    {"PASSWORD_LOGIN_DISABLED", kAuthErrorOperationNotAllowed},
    {"EMAIL_EXISTS", kAuthErrorEmailAlreadyInUse},
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", kAuthErrorRequiresRecentLogin},
    {"FEDERATED_USER_ID_ALREADY_LINKED", kAuthErrorCredentialAlreadyInUse},
    {"INVALID_EMAIL", kAuthErrorInvalidEmail},
    {"INVALID_PASSWORD", kAuthErrorWrongPassword},
    {"USER_NOT_FOUND", kAuthErrorUserNotFound},
    {"EMAIL_NOT_FOUND", kAuthErrorUserNotFound},
    {"INVALID_PROVIDER_ID : Provider Id is not supported.", kAuthErrorNoSuchProvider},
    {"INVALID_PROVIDER_ID", kAuthErrorInvalidProviderId},
    {"INVALID_ID_TOKEN", kAuthErrorInvalidUserToken},
    {"TOKEN_EXPIRED", kAuthErrorUserTokenExpired},
    // A refresh token the token service does not know.
    {"INVALID_REFRESH_TOKEN", kAuthErrorInvalidUserToken},
    {"<<Network Error>>", kAuthErrorNetworkRequestFailed},
    {"EXPIRED_OOB_CODE", kAuthErrorExpiredActionCode},
    {"INVALID_OOB_CODE", kAuthErrorInvalidActionCode},
    {"INVALID_MESSAGE_PAYLOAD", kAuthErrorInvalidMessagePayload},
    {"INVALID_PHONE_NUMBER", kAuthErrorInvalidPhoneNumber},
    {"MISSING_PHONE_NUMBER", kAuthErrorMissingPhoneNumber},
    {"INVALID_RECIPIENT_EMAIL", kAuthErrorInvalidRecipientEmail},
    {"INVALID_SENDER", kAuthErrorInvalidSender},
    {"INVALID_CODE", kAuthErrorInvalidVerificationCode},
    {"INVALID_SESSION_INFO", kAuthErrorInvalidVerificationId},
    {"MISSING_CODE", kAuthErrorMissingVerificationCode},
    {"MISSING_SESSION_INFO", kAuthErrorMissingVerificationId},
    {"MISSING_EMAIL", kAuthErrorMissingEmail},
    {"MISSING_PASSWORD", kAuthErrorMissingPassword},
    {"QUOTA_EXCEEDED", kAuthErrorQuotaExceeded},
    {"SESSION_EXPIRED", kAuthErrorSessionExpired},
    // The service's name for this is about the app, not the credential.
    {"INVALID_APP_CREDENTIAL", kAuthErrorAppNotAuthorized},
    {"MISSING_CLIENT_IDENTIFIER", kAuthErrorMissingClientIdentifier},
    {"MISSING_MFA_PENDING_CREDENTIAL", kAuthErrorMissingMultiFactorSession},
    {"MISSING_MFA_ENROLLMENT_ID", kAuthErrorMissingMultiFactorInfo},
    {"INVALID_MFA_PENDING_CREDENTIAL", kAuthErrorInvalidMultiFactorSession},
    {"MFA_ENROLLMENT_NOT_FOUND", kAuthErrorMultiFactorInfoNotFound},
    {"ADMIN_ONLY_OPERATION", kAuthErrorAdminRestrictedOperation},
    {"UNVERIFIED_EMAIL", kAuthErrorUnverifiedEmail},
    {"SECOND_FACTOR_EXISTS", kAuthErrorSecondFactorAlreadyEnrolled},
    {"SECOND_FACTOR_LIMIT_EXCEEDED", kAuthErrorMaximumSecondFactorCountExceeded},
    {"UNSUPPORTED_FIRST_FACTOR", kAuthErrorUnsupportedFirstFactor},
    {"EMAIL_CHANGE_NEEDS_VERIFICATION", kAuthErrorEmailChangeNeedsVerification},
    // Sign-in link mails.
    {"INVALID_CONTINUE_URI", kAuthErrorInvalidContinueUri},
    {"MISSING_CONTINUE_URI", kAuthErrorMissingContinueUri},
};
static_assert(sizeof(kServerTexts) / sizeof(kServerTexts[0]) == 48);

std::optional<AuthError> LookUp(std::string_view text) {
  for (const TextCode& entry : kServerTexts) {
    if (entry.text == text) return entry.code;
  }
  return std::nullopt;
}

}  // namespace

AuthError AuthErrorFromServerText(std::string_view message, std::string_view reason) {
  if (std::optional<AuthError> code = LookUp(message)) return *code;
  // The service often appends an explanation after the code word.
  const std::size_t space = message.find(' ');
  if (space != std::string_view::npos) {
    if (std::optional<AuthError> code = LookUp(message.substr(0, space))) return *code;
  }
  if (message.find("TOO_MANY_ATTEMPTS_TRY_LATER") != std::string_view::npos) {
    return kAuthErrorTooManyRequests;
  }
  if (message == "Bad Request" && reason == "keyInvalid") return kAuthErrorInvalidApiKey;
  if (reason == "ipRefererBlocked") return kAuthErrorAppNotAuthorized;
  if (message.find("WEAK_PASSWORD") != std::string_view::npos) return kAuthErrorWeakPassword;
  return kAuthErrorFailure;
}

AuthError AuthErrorFromResponse(int status, const fbs::ResponseT& response) {
  if (status == 200) return kAuthErrorNone;
  if (response.error == nullptr) return kAuthErrorFailure;
  const fbs::ErrorT& error = *response.error;
  std::string_view reason;
  if (!error.errors.empty() && error.errors.front() != nullptr) {
    reason = error.errors.front()->reason;
  }
  return AuthErrorFromServerText(error.message, reason);
}

bool IsSignOutError(int code) {
  return code == kAuthErrorUserDisabled || code == kAuthErrorUserNotFound ||
         code == kAuthErrorUserTokenExpired;
}

}  // namespace nimbus::auth
