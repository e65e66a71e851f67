// Translation of the auth client's error numbers into the codes the UI side receives.
#include "bridges/auth/auth_error_translation.h"

#include <algorithm>
#include <array>
#include <utility>

namespace nimbus_auth_windows {
namespace {

struct Entry {
  int error;
  const char* code;
};

// Sorted by number; the only place where a number gets a code.
constexpr std::array kCodes = {
    Entry{2, "invalid-custom-token"},
    Entry{3, "custom-token-mismatch"},
    Entry{4, "invalid-credential"},
    Entry{5, "user-disabled"},
    Entry{6, "account-exists-with-different-credentials"},
    Entry{7, "operation-not-allowed"},
    Entry{8, "email-already-in-use"},
    Entry{9, "requires-recent-login"},
    Entry{10, "credential-already-in-use"},
    Entry{11, "invalid-email"},
    Entry{12, "wrong-password"},
    Entry{13, "too-many-requests"},
    Entry{14, "user-not-found"},
    Entry{15, "provider-already-linked"},
    Entry{16, "no-such-provider"},
    Entry{17, "invalid-user-token"},
    Entry{18, "user-token-expired"},
    Entry{19, "network-request-failed"},
    Entry{20, "invalid-api-key"},
    Entry{21, "app-not-authorized"},
    Entry{22, "user-mismatch"},
    Entry{23, "weak-password"},
    Entry{24, "no-signed-in-user"},
    Entry{26, "expired-action-code"},
    Entry{27, "invalid-action-code"},
    Entry{28, "invalid-message-payload"},
    Entry{29, "invalid-phone-number"},
    Entry{30, "missing-phone-number"},
    Entry{31, "invalid-recipient-email"},
    Entry{32, "invalid-sender"},
    Entry{33, "invalid-verification-code"},
    Entry{34, "invalid-verification-id"},
    Entry{35, "missing-verification-code"},
    Entry{36, "missing-verification-id"},
    Entry{37, "missing-email"},
    Entry{39, "quota-exceeded"},
    Entry{41, "session-expired"},
    Entry{45, "invalid-app-credential"},
    Entry{46, "missing-app-credential"},
    Entry{48, "invalid-continue-uri"},
    Entry{49, "missing-continue-uri"},
    Entry{54, "unauthorized-domain"},
    Entry{58, "cancelled"},
    Entry{62, "tenant-id-mismatch"},
    Entry{63, "unsupported-tenant-operation"},
    Entry{68, "missing-client-identifier"},
};

static_assert(std::is_sorted(kCodes.begin(), kCodes.end(),
                             [](const Entry& a, const Entry& b) { return a.error < b.error; }));

}  // namespace

std::string AuthErrorCodeText(int error) {
  auto it = std::lower_bound(kCodes.begin(), kCodes.end(), error,
                             [](const Entry& entry, int value) { return entry.error < value; });
  if (it == kCodes.end() || it->error != error) return "unknown-error";
  return it->code;
}

TesseraError TranslateAuthError(int error, std::string message) {
  return TesseraError(AuthErrorCodeText(error), std::move(message));
}

TesseraError TranslateFutureError(const nimbus::FutureBase& future) {
  int error = future.error();
  return TranslateAuthError(error, future.error_message());
}

}  // namespace nimbus_auth_windows
