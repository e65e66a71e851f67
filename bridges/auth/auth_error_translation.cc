// Translation of the auth client's error numbers into the codes the UI side receives.
#include "bridges/auth/auth_error_translation.h"

#include <algorithm>
#include <array>
#include <utility>

#include "nimbus/auth/auth_error.h"

namespace nimbus_auth_windows {
namespace {

using namespace nimbus::auth;  // NOLINT: the table reads better with the bare enum names

// Turns auth client error numbers into hyphenated text codes by a binary search over one constant
// table. TranslateFutureError takes the number and message from a future and hands them to
// TranslateAuthError, which gets the code from AuthErrorCodeText and passes the message along. The
// table is built at compile time and never written, so lookups need no lock. The search relies on
// ascending numbers, which the build itself checks.
struct Entry {
  // Kept as a plain int so that it compares directly with the number a future reports.
  int error;
  // Points at a string literal, which lives as long as the program, so the table owns no memory
  // and can be constexpr.
  const char* code;
};

// Sorted by number; the only place where a number gets a code.
constexpr std::array kCodes = {
    Entry{kAuthErrorInvalidCustomToken, "invalid-custom-token"},
    Entry{kAuthErrorCustomTokenMismatch, "custom-token-mismatch"},
    Entry{kAuthErrorInvalidCredential, "invalid-credential"},
    Entry{kAuthErrorUserDisabled, "user-disabled"},
    Entry{kAuthErrorAccountExistsWithDifferentCredentials, "account-exists-with-different-credentials"},
    Entry{kAuthErrorOperationNotAllowed, "operation-not-allowed"},
    Entry{kAuthErrorEmailAlreadyInUse, "email-already-in-use"},
    Entry{kAuthErrorRequiresRecentLogin, "requires-recent-login"},
    Entry{kAuthErrorCredentialAlreadyInUse, "credential-already-in-use"},
    Entry{kAuthErrorInvalidEmail, "invalid-email"},
    Entry{kAuthErrorWrongPassword, "wrong-password"},
    Entry{kAuthErrorTooManyRequests, "too-many-requests"},
    Entry{kAuthErrorUserNotFound, "user-not-found"},
    Entry{kAuthErrorProviderAlreadyLinked, "provider-already-linked"},
    Entry{kAuthErrorNoSuchProvider, "no-such-provider"},
    Entry{kAuthErrorInvalidUserToken, "invalid-user-token"},
    Entry{kAuthErrorUserTokenExpired, "user-token-expired"},
    Entry{kAuthErrorNetworkRequestFailed, "network-request-failed"},
    Entry{kAuthErrorInvalidApiKey, "invalid-api-key"},
    Entry{kAuthErrorAppNotAuthorized, "app-not-authorized"},
    Entry{kAuthErrorUserMismatch, "user-mismatch"},
    Entry{kAuthErrorWeakPassword, "weak-password"},
    Entry{kAuthErrorNoSignedInUser, "no-signed-in-user"},
    Entry{kAuthErrorExpiredActionCode, "expired-action-code"},
    Entry{kAuthErrorInvalidActionCode, "invalid-action-code"},
    Entry{kAuthErrorInvalidMessagePayload, "invalid-message-payload"},
    Entry{kAuthErrorInvalidPhoneNumber, "invalid-phone-number"},
    Entry{kAuthErrorMissingPhoneNumber, "missing-phone-number"},
    Entry{kAuthErrorInvalidRecipientEmail, "invalid-recipient-email"},
    Entry{kAuthErrorInvalidSender, "invalid-sender"},
    Entry{kAuthErrorInvalidVerificationCode, "invalid-verification-code"},
    Entry{kAuthErrorInvalidVerificationId, "invalid-verification-id"},
    Entry{kAuthErrorMissingVerificationCode, "missing-verification-code"},
    Entry{kAuthErrorMissingVerificationId, "missing-verification-id"},
    Entry{kAuthErrorMissingEmail, "missing-email"},
    Entry{kAuthErrorQuotaExceeded, "quota-exceeded"},
    Entry{kAuthErrorSessionExpired, "session-expired"},
    Entry{kAuthErrorInvalidAppCredential, "invalid-app-credential"},
    Entry{kAuthErrorMissingAppCredential, "missing-app-credential"},
    Entry{kAuthErrorInvalidContinueUri, "invalid-continue-uri"},
    Entry{kAuthErrorMissingContinueUri, "missing-continue-uri"},
    Entry{kAuthErrorUnauthorizedDomain, "unauthorized-domain"},
    Entry{kAuthErrorCancelled, "cancelled"},
    Entry{kAuthErrorTenantIdMismatch, "tenant-id-mismatch"},
    Entry{kAuthErrorUnsupportedTenantOperation, "unsupported-tenant-operation"},
    Entry{kAuthErrorMissingClientIdentifier, "missing-client-identifier"},
};

// An entry added out of numeric order stops the build here instead of making the binary search
// miss codes at run time. Two entries with the same number would still pass, because neither is
// less than the other; the search would then stop at the first and never reach the second.
static_assert(std::is_sorted(kCodes.begin(), kCodes.end(),
                             [](const Entry& a, const Entry& b) { return a.error < b.error; }));

}  // namespace

std::string AuthErrorCodeText(int error) {
  // Finds the first entry whose number is not below the wanted one, which need not be an exact
  // match.
  auto it = std::lower_bound(kCodes.begin(), kCodes.end(), error,
                             [](const Entry& entry, int value) { return entry.error < value; });
  // The end test must come first, since the end iterator cannot be dereferenced. The second test
  // rejects gaps: if neighbouring entries were numbered 5 and 8, a search for 6 would stop at 8
  // and must not return its code.
  if (it == kCodes.end() || it->error != error) return "unknown-error";
  return it->code;
}

// A number without its own code still keeps its message, so the detail reaches the UI side even
// under "unknown-error".
TesseraError TranslateAuthError(int error, std::string message) {
  return TesseraError(AuthErrorCodeText(error), std::move(message));
}

// Does not check that the future failed: error 0 would come out as "unknown-error", so callers
// test for an error or an invalid future first.
TesseraError TranslateFutureError(const nimbus::FutureBase& future) {
  int error = future.error();
  return TranslateAuthError(error, future.error_message());
}

}  // namespace nimbus_auth_windows
