// Error translation: every auth client number to its code, and a failed future to a reply error.
#include <gtest/gtest.h>

#include "bridges/auth/auth_error_translation.h"
#include "nimbus/future/reference_counted_future_impl.h"

namespace nimbus_auth_windows {
namespace {

// Runs a table of error numbers through AuthErrorCodeText and expects the exact code text for each
// row, so a number that gains or changes its code must be changed here too. The test after it
// completes futures by hand and passes them to TranslateFutureError, which has to give the same
// code texts and carry the future's own message along.
TEST(AuthErrorTranslationTest, CodesByNumber) {
  // The number is a plain int, so rows can hold values that name no error, such as -1 or
  // INT32_MIN.
  struct Case {
    int error;
    const char* code;
  };
  const Case cases[] = {
      {2, "invalid-custom-token"}, {3, "custom-token-mismatch"}, {4, "invalid-credential"},
      {5, "user-disabled"}, {6, "account-exists-with-different-credentials"}, {7, "operation-not-allowed"},
      {8, "email-already-in-use"}, {9, "requires-recent-login"}, {10, "credential-already-in-use"},
      {11, "invalid-email"}, {12, "wrong-password"}, {13, "too-many-requests"}, {14, "user-not-found"},
      {15, "provider-already-linked"}, {16, "no-such-provider"}, {17, "invalid-user-token"},
      {18, "user-token-expired"}, {19, "network-request-failed"}, {20, "invalid-api-key"},
      {21, "app-not-authorized"}, {22, "user-mismatch"}, {23, "weak-password"}, {24, "no-signed-in-user"},
      {26, "expired-action-code"}, {27, "invalid-action-code"}, {28, "invalid-message-payload"},
      {29, "invalid-phone-number"}, {30, "missing-phone-number"}, {31, "invalid-recipient-email"},
      {32, "invalid-sender"}, {33, "invalid-verification-code"}, {34, "invalid-verification-id"},
      {35, "missing-verification-code"}, {36, "missing-verification-id"}, {37, "missing-email"},
      {39, "quota-exceeded"}, {41, "session-expired"}, {45, "invalid-app-credential"},
      {46, "missing-app-credential"}, {48, "invalid-continue-uri"}, {49, "missing-continue-uri"},
      {54, "unauthorized-domain"}, {58, "cancelled"}, {62, "tenant-id-mismatch"},
      {63, "unsupported-tenant-operation"}, {68, "missing-client-identifier"},
      // Everything else, gaps and both ends included.
      {0, "unknown-error"}, {1, "unknown-error"}, {-1, "unknown-error"}, {25, "unknown-error"},
      {38, "unknown-error"}, {40, "unknown-error"}, {42, "unknown-error"}, {44, "unknown-error"},
      {47, "unknown-error"}, {50, "unknown-error"}, {53, "unknown-error"}, {55, "unknown-error"},
      {57, "unknown-error"}, {59, "unknown-error"}, {61, "unknown-error"}, {64, "unknown-error"},
      {67, "unknown-error"}, {69, "unknown-error"}, {INT32_MAX, "unknown-error"}, {INT32_MIN, "unknown-error"},
  };
  // The streamed number tells which row failed, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(AuthErrorCodeText(c.error), c.code) << c.error;
}

TEST(AuthErrorTranslationTest, FailedFutureKeepsItsMessageWithNullDetails) {
  // Declared before the futures made from it, so it is destroyed after them.
  nimbus::ReferenceCountedFutureImpl api(1);
  auto handle = api.Alloc<void>(0);
  nimbus::Future<void> future = api.MakeFuture(handle);
  // 12 is the "wrong-password" row of the table above. The future is complete before it is
  // translated, so nothing here has to wait.
  api.Complete(handle, 12, "The password is invalid or the user does not have a password.");
  TesseraError error = TranslateFutureError(future);
  EXPECT_EQ(error.code(), "wrong-password");
  EXPECT_EQ(error.message(), "The password is invalid or the user does not have a password.");
  EXPECT_TRUE(error.details().IsNull());

  // A second handle from the same implementation, so the first future and its result are left as
  // they are.
  auto other = api.Alloc<void>(0);
  nimbus::Future<void> unsupported = api.MakeFuture(other);
  // -1 has no code of its own and becomes "unknown-error", which leaves the message as the one
  // part that still tells what went wrong.
  api.Complete(other, -1, "Operation is not supported on non-mobile systems.");
  EXPECT_EQ(TranslateFutureError(unsupported).code(), "unknown-error");
  EXPECT_EQ(TranslateFutureError(unsupported).message(), "Operation is not supported on non-mobile systems.");
}

}  // namespace
}  // namespace nimbus_auth_windows
