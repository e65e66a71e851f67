// Server error answers to AuthError codes, and the code messages.
#include <gtest/gtest.h>

#include <string>

#include "nimbus/auth/rpc/error_mapping.h"

namespace nimbus::auth {
namespace {

// One row of the mapping table: the test loop builds a server answer from the first four fields,
// passes it to AuthErrorFromResponse and compares the result with the last. The pointers refer to
// string literals, so rows need no cleanup. A null reason and an empty message mean different
// things: the first leaves the errors list empty, the second still gives an error object whose
// text is empty.
struct Case {
  int status;
  // When false, message and reason are never read, so their values in such a row have no effect.
  bool has_error;  // false: no error object in the answer
  const char* message;
  // Becomes the first entry of the errors list; the loop then appends a second, fixed entry behind
  // it.
  const char* reason;  // null: errors list empty
  // Mostly written as a plain number, so renumbering a code breaks its row even if the constant's
  // name stays the same.
  int expected;
};

// Each row stands alone, so order in the table does not matter. Near-identical rows mark the edges
// of a match: EMAIL_EXISTS followed by a space gives 8, but with a colon attached the first word
// differs and the result is 1. INVALID_PROVIDER_ID gives 16 only with its full "not supported"
// text, otherwise 59. WEAK_PASSWORD and TOO_MANY_ATTEMPTS_TRY_LATER are found in the middle of a
// text too. Matching is case-sensitive: email_not_found gives 1, not 14.
TEST(ErrorMappingTest, ResponseToCode) {
  const Case cases[] = {
      {200, true, "EMAIL_NOT_FOUND", nullptr, kAuthErrorNone},
      {500, false, "", nullptr, kAuthErrorFailure},
      {400, true, "INVALID_CUSTOM_TOKEN", nullptr, 2},
      {400, true, "CREDENTIAL_MISMATCH", nullptr, 3},
      {400, true, "INVALID_IDP_RESPONSE", nullptr, 4},
      {400, true, "USER_DISABLED", nullptr, 5},
      {400, true, "OPERATION_NOT_ALLOWED", nullptr, 7},
      {400, true, "PASSWORD_LOGIN_DISABLED", nullptr, 7},
      {400, true, "EMAIL_EXISTS", nullptr, 8},
      {400, true, "EMAIL_EXISTS: The email address is already in use", nullptr, 1},
      {400, true, "EMAIL_EXISTS already in use", nullptr, 8},
      {400, true, "CREDENTIAL_TOO_OLD_LOGIN_AGAIN", nullptr, 9},
      {400, true, "FEDERATED_USER_ID_ALREADY_LINKED", nullptr, 10},
      {400, true, "INVALID_EMAIL", nullptr, 11},
      {400, true, "INVALID_PASSWORD", nullptr, 12},
      {400, true, "USER_NOT_FOUND", nullptr, 14},
      {400, true, "EMAIL_NOT_FOUND", nullptr, 14},
      {400, true, "INVALID_PROVIDER_ID : Provider Id is not supported.", nullptr, 16},
      {400, true, "INVALID_PROVIDER_ID", nullptr, 59},
      {400, true, "INVALID_PROVIDER_ID : something else", nullptr, 59},
      {400, true, "INVALID_ID_TOKEN", nullptr, 17},
      {400, true, "TOKEN_EXPIRED", nullptr, 18},
      {400, true, "INVALID_REFRESH_TOKEN", nullptr, 17},
      {400, true, "<<Network Error>>", nullptr, 19},
      {400, true, "EXPIRED_OOB_CODE", nullptr, 26},
      {400, true, "INVALID_OOB_CODE", nullptr, 27},
      {400, true, "INVALID_MESSAGE_PAYLOAD", nullptr, 28},
      {400, true, "INVALID_PHONE_NUMBER", nullptr, 29},
      {400, true, "MISSING_PHONE_NUMBER", nullptr, 30},
      {400, true, "INVALID_RECIPIENT_EMAIL", nullptr, 31},
      {400, true, "INVALID_SENDER", nullptr, 32},
      {400, true, "INVALID_CODE", nullptr, 33},
      {400, true, "INVALID_SESSION_INFO", nullptr, 34},
      {400, true, "MISSING_CODE", nullptr, 35},
      {400, true, "MISSING_SESSION_INFO", nullptr, 36},
      {400, true, "MISSING_EMAIL", nullptr, 37},
      {400, true, "MISSING_PASSWORD", nullptr, 38},
      {400, true, "QUOTA_EXCEEDED", nullptr, 39},
      {400, true, "SESSION_EXPIRED", nullptr, 41},
      {400, true, "INVALID_APP_CREDENTIAL", nullptr, 21},
      {400, true, "MISSING_CLIENT_IDENTIFIER", nullptr, 68},
      {400, true, "MISSING_MFA_PENDING_CREDENTIAL", nullptr, 69},
      {400, true, "MISSING_MFA_ENROLLMENT_ID", nullptr, 70},
      {400, true, "INVALID_MFA_PENDING_CREDENTIAL", nullptr, 71},
      {400, true, "MFA_ENROLLMENT_NOT_FOUND", nullptr, 72},
      {400, true, "ADMIN_ONLY_OPERATION", nullptr, 73},
      {400, true, "UNVERIFIED_EMAIL", nullptr, 74},
      {400, true, "SECOND_FACTOR_EXISTS", nullptr, 75},
      {400, true, "SECOND_FACTOR_LIMIT_EXCEEDED", nullptr, 76},
      {400, true, "UNSUPPORTED_FIRST_FACTOR", nullptr, 77},
      {400, true, "EMAIL_CHANGE_NEEDS_VERIFICATION", nullptr, 78},
      {400, true, "INVALID_CONTINUE_URI", nullptr, 48},
      {400, true, "MISSING_CONTINUE_URI", nullptr, 49},
      {400, true, "email_not_found", nullptr, 1},
      {400, true, "TOO_MANY_ATTEMPTS_TRY_LATER : Access blocked", nullptr, 13},
      {429, true, "xTOO_MANY_ATTEMPTS_TRY_LATERx", nullptr, 13},
      {400, true, "Bad Request", "keyInvalid", 20},
      {400, true, "Bad Request", "badRequest", 1},
      {400, true, "Bad Request", nullptr, 1},
      {400, true, "Bad  Request", "keyInvalid", 1},
      {403, true, "Requests are blocked", "ipRefererBlocked", 21},
      {400, true, "Password is WEAK_PASSWORD here", nullptr, 23},
      {400, true, "WEAK_PASSWORD : Password should be at least 6 characters", nullptr, 23},
      // The first word wins over the later markers.
      {400, true, "USER_DISABLED WEAK_PASSWORD TOO_MANY_ATTEMPTS_TRY_LATER", nullptr, 5},
      {400, true, "", nullptr, 1},
      {400, true, "SOMETHING_NEW", "ipRefererBlockedNot", 1},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so no error object or list entry carries over from the row before.
    fbs::ResponseT response;
    if (c.has_error) {
      response.error = std::make_unique<fbs::ErrorT>();
      // The status goes in twice, here in the body and below as the call's own argument. The 200
      // row expects kAuthErrorNone even though its body holds EMAIL_NOT_FOUND, a text that gives
      // 14 with status 400.
      response.error->code = c.status;
      response.error->message = c.message;
      if (c.reason != nullptr) {
        response.error->errors.push_back(std::make_unique<fbs::ErrorDetailsT>());
        response.error->errors.back()->reason = c.reason;
        // This decoy shows that later entries are ignored. The row with "Bad Request" and
        // badRequest expects 1; if the whole list were searched, keyInvalid here would turn it
        // into 20.
        response.error->errors.push_back(std::make_unique<fbs::ErrorDetailsT>());
        response.error->errors.back()->reason = "keyInvalid";  // only the first counts
      }
    }
    // A non-fatal check, so one run reports every failing row; the streamed status, text and
    // reason tell which row it was, as the line number is the same for all.
    EXPECT_EQ(AuthErrorFromResponse(c.status, response), c.expected)
        << c.status << " '" << c.message << "' " << (c.reason ? c.reason : "(none)");
  }
}

// The STREQ and STRNE macros compare characters, not pointers, so the texts may live anywhere. The
// full sentences are pinned here, and rewording one means changing this test as well.
TEST(ErrorMappingTest, Messages) {
  EXPECT_STREQ(AuthErrorMessage(kAuthErrorFailure), "An internal error has occurred.");
  EXPECT_STREQ(AuthErrorMessage(kAuthErrorMissingPassword), "A password must be provided.");
  EXPECT_STREQ(AuthErrorMessage(kAuthErrorUserMismatch),
               "The supplied credentials do not correspond to the previously signed in user");
  EXPECT_STREQ(AuthErrorMessage(kAuthErrorAppNotAuthorized),
               "This app is not authorized to use Nimbus Authentication. Please verify that the "
               "correct package name and SHA-1 are configured in the Nimbus Console.");
  // Codes without a text must give an empty string, not null, since EXPECT_STREQ treats the two as
  // different. The list takes in a negative value, gaps between used codes such as 40 and 58, and
  // 79, just past the highest code in the mapping table. Giving one of these codes a message means
  // removing it from this list.
  for (int code : {-1, 0, 40, 45, 46, 54, 58, 62, 63, 79, 1000}) {
    EXPECT_STREQ(AuthErrorMessage(code), "") << code;
  }
  // Every code the server texts map to, and every locally decided one, has a message.
  for (int code = 1; code <= 39; ++code) EXPECT_STRNE(AuthErrorMessage(code), "") << code;
  // These are the codes above 39 that the mapping table expects. A new row there with a higher
  // code needs its number added here, or its message goes unchecked.
  for (int code : {41, 48, 49, 59, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78}) {
    EXPECT_STRNE(AuthErrorMessage(code), "") << code;
  }
}

}  // namespace
}  // namespace nimbus::auth
