// AuthError messages: one fixed table searched in order.
#include "nimbus/auth/auth_error.h"

namespace nimbus::auth {
namespace {

// Turns an auth error code into fixed English text. A constant table pairs codes with string
// literals, and the one lookup function walks it from the top until a code matches, falling back
// to an empty string. Nothing here is written after compilation, so calls from several threads
// need no lock and no set-up call has to come first. The table and its row type sit in an unnamed
// namespace, which leaves the lookup as the only way in from other files.
struct CodeMessage {
  // Held as a plain int, the type the lookup takes, so a number outside the enum can be compared
  // without a cast.
  int code;
  // Points at a string literal, which lives as long as the program; rows own nothing and callers
  // must not free the text.
  const char* message;
};

// Rows are not in numeric order: code 6 comes after code 22, for example, so a binary search would
// miss entries unless the table were sorted first. Each code has one row; if a second were added
// for the same code, the earlier one would win and the later would never be returned. Texts may
// repeat, as they do for codes 17 and 18, so a message cannot be mapped back to its code. The
// enumerators without a row are -1, 0, 45, 46, 54, 58, 62 and 63.
constexpr CodeMessage kMessages[] = {
    {kAuthErrorInvalidCustomToken,
     "The custom token format is incorrect. Please check the documentation."},
    {kAuthErrorCustomTokenMismatch, "The custom token corresponds to a different audience."},
    {kAuthErrorInvalidCredential, "The supplied auth credential is malformed or has expired."},
    {kAuthErrorUserDisabled, "The user account has been disabled by an administrator."},
    {kAuthErrorOperationNotAllowed,
     "This operation is not allowed. You must enable this service in the console."},
    {kAuthErrorEmailAlreadyInUse, "The email address is already in use by another account."},
    {kAuthErrorRequiresRecentLogin,
     "This operation is sensitive and requires recent authentication. Log in again before "
     "retrying this request."},
    {kAuthErrorCredentialAlreadyInUse,
     "This credential is already associated with a different user account."},
    {kAuthErrorInvalidEmail, "The email address is badly formatted."},
    {kAuthErrorWrongPassword, "The password is invalid or the user does not have a password."},
    {kAuthErrorUserNotFound,
     "There is no user record corresponding to this identifier. The user may have been "
     "deleted."},
    {kAuthErrorNoSuchProvider, "User was not linked to an account with the given provider."},
    {kAuthErrorInvalidUserToken,
     "The user's credential is no longer valid. The user must sign in again."},
    {kAuthErrorUserTokenExpired,
     "The user's credential is no longer valid. The user must sign in again."},
    {kAuthErrorNetworkRequestFailed,
     "A network error (such as timeout, interrupted connection or unreachable host) has "
     "occurred."},
    {kAuthErrorExpiredActionCode, "The out of band code has expired."},
    {kAuthErrorInvalidActionCode,
     "The out of band code is invalid. This can happen if the code is malformed, expired, or "
     "has already been used."},
    {kAuthErrorInvalidMessagePayload,
     "The email template corresponding to this action contains invalid characters in its "
     "message. Please fix by going to the Auth email templates section in the Nimbus "
     "Console."},
    {kAuthErrorInvalidPhoneNumber,
     "The format of the phone number provided is incorrect. Please enter the phone number in "
     "a format that can be parsed into E.164 format. E.164 phone numbers are written in the "
     "format [+][country code][subscriber number including area code]."},
    {kAuthErrorMissingPhoneNumber,
     "To send verification codes, provide a phone number for the recipient."},
    {kAuthErrorInvalidRecipientEmail,
     "The email corresponding to this action failed to send as the provided recipient email "
     "address is invalid."},
    {kAuthErrorInvalidSender,
     "The email template corresponding to this action contains an invalid sender email or "
     "name. Please fix by going to the Auth email templates section in the Nimbus Console."},
    {kAuthErrorInvalidVerificationCode,
     "The sms verification code used to create the phone auth credential is invalid. Please "
     "resend the verification code sms and be sure use the verification code provided by the "
     "user."},
    {kAuthErrorInvalidVerificationId,
     "The verification ID used to create the phone auth credential is invalid."},
    {kAuthErrorMissingVerificationCode,
     "The Phone Auth Credential was created with an empty sms verification Code"},
    {kAuthErrorMissingVerificationId,
     "The Phone Auth Credential was created with an empty verification ID"},
    {kAuthErrorMissingEmail, "An email address must be provided."},
    {kAuthErrorMissingPassword, "A password must be provided."},
    {kAuthErrorQuotaExceeded, "The project's quota for this operation has been exceeded."},
    {kAuthErrorSessionExpired,
     "The sms code has expired. Please re-send the verification code to try again."},
    {kAuthErrorAppNotAuthorized,
     "This app is not authorized to use Nimbus Authentication. Please verify that the "
     "correct package name and SHA-1 are configured in the Nimbus Console."},
    {kAuthErrorTooManyRequests,
     "We have blocked all requests from this device due to unusual activity. Try again "
     "later."},
    {kAuthErrorInvalidApiKey,
     "Your API key is invalid, please check you have copied it correctly."},
    {kAuthErrorWeakPassword, "The given password is invalid."},
    {kAuthErrorUserMismatch,
     "The supplied credentials do not correspond to the previously signed in user"},
    {kAuthErrorAccountExistsWithDifferentCredentials,
     "An account already exists with the same email address but different sign-in "
     "credentials. Sign in using a provider associated with this email address."},
    {kAuthErrorApiNotAvailable, "The API that you are calling is not available on desktop."},
    {kAuthErrorProviderAlreadyLinked, "User has already been linked to the given provider."},
    {kAuthErrorNoSignedInUser, "Please sign in before trying to get a token."},
    {kAuthErrorInvalidProviderId,
     "The requested provider ID is invalid. You must enable this provider in the console."},
    {kAuthErrorFailure, "An internal error has occurred."},
    {kAuthErrorInvalidContinueUri, "The continue URL provided in the request is invalid."},
    {kAuthErrorMissingContinueUri, "A continue URL must be provided in the request."},
    {kAuthErrorMissingClientIdentifier, "This request is missing a CAPTCHA token."},
    {kAuthErrorMissingMultiFactorSession,
     "The request is missing proof of first factor successful sign-in."},
    {kAuthErrorMissingMultiFactorInfo, "No second factor identifier is provided."},
    {kAuthErrorInvalidMultiFactorSession,
     "The request does not contain a valid proof of first factor successful sign-in."},
    {kAuthErrorMultiFactorInfoNotFound,
     "The user does not have a second factor matching the identifier provided."},
    {kAuthErrorAdminRestrictedOperation, "This operation is restricted to administrators only."},
    {kAuthErrorUnverifiedEmail, "This operation requires a verified email."},
    {kAuthErrorSecondFactorAlreadyEnrolled,
     "The second factor is already enrolled on this account."},
    {kAuthErrorMaximumSecondFactorCountExceeded,
     "The maximum allowed number of second factors on a user has been exceeded."},
    {kAuthErrorUnsupportedFirstFactor,
     "Enrolling a second factor or signing in with a multi-factor account requires sign-in "
     "with a supported first factor."},
    {kAuthErrorEmailChangeNeedsVerification,
     "Multi-factor users must always have a verified email."},
};
// Total bytes divided by the bytes of one row gives the row count, so adding or dropping a row
// stops the build until this number is changed too. It checks the count only: a duplicated code or
// a wrong text still compiles.
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == 54);

}  // namespace

// Takes any int, not just enumerators, and has no failure path: a code such as 45, which the enum
// defines but the table lacks, gives the same empty string as a number the enum does not know. A
// caller that must tell "no text" apart has to test for an empty string, not for null.
const char* AuthErrorMessage(int code) {
  // A linear scan over 54 rows at worst; the reference avoids copying each row.
  for (const CodeMessage& entry : kMessages) {
    // The first match ends the search. For 37 (missing e-mail) the scan passes 26 rows and returns
    // the text of the 27th, "An email address must be provided."
    if (entry.code == code) return entry.message;
  }
  // Reached only after every row has been compared, as for 0 (no error) or -1, whose text is a
  // separate constant in the header that callers pass themselves. Returning a literal instead of
  // null keeps the result usable directly as a C string or to build a std::string.
  return "";
}

}  // namespace nimbus::auth
