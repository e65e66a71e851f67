// Ensure-fresh-token and the refresh worker's schedule, with a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>

#include "nimbus/auth/auth_error.h"
#include "nimbus/auth/function_registry_hooks.h"
#include "nimbus/auth/refresh/token_refresh_worker.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tests/nimbus/auth/fake_clock.h"

namespace nimbus::auth::testing {
namespace {

using velmora::emulator::Fault;

constexpr std::int64_t kRefreshAge = TokenRefreshWorker::kRefreshAgeMs;

std::int64_t RealNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class TokenRefreshTest : public AuthTest {
 protected:
  void SetUp() override {
    SetClockForTesting(&clock_);
    AuthTest::SetUp();
    uid_ = CreateUser("refresh@example.test", "refresh-pass-1");
  }
  void TearDown() override {
    AuthTest::TearDown();
    SetClockForTesting(nullptr);
  }

  // The token job through the function registry, as other modules start it.
  Future<std::string> GetToken(bool force) {
    Future<std::string> future;
    EXPECT_TRUE(app_->function_registry()->CallFunction(kFnAuthGetTokenAsync, app_.get(),
                                                        &force, &future));
    EXPECT_TRUE(Await(future));
    return future;
  }

  FakeClock clock_{RealNowMs()};
  std::string uid_;
};

TEST_F(TokenRefreshTest, WorkerRefreshes58MinutesAfterEachChangeAndBacksOffOnFailure) {
  const std::int64_t start = clock_.NowMs();
  TokenCounter consumer;
  auth_->AddIdTokenListener(&consumer);  // the first consumer wakes the worker
  ASSERT_TRUE(clock_.AwaitDeadline(start + kRefreshAge));
  EXPECT_EQ(emulator_.RequestCount("token"), 0u);

  // Each refresh must produce a different token for the change to be seen.
  ASSERT_TRUE(emulator_.ExpireIdTokens(uid_));
  clock_.Advance(kRefreshAge);
  ASSERT_TRUE(clock_.AwaitDeadline(start + 2 * kRefreshAge));
  EXPECT_EQ(emulator_.RequestCount("token"), 1u);
  EXPECT_GE(consumer.calls(), 2);

  // Failed refreshes: retries after 30 s, 60 s, 120 s instead of a ~49.7-day wait.
  ASSERT_TRUE(emulator_.ExpireIdTokens(uid_));  // for the refresh that finally succeeds
  ASSERT_TRUE(emulator_.InjectFault("token", StatusFault(503), 3));
  clock_.Advance(kRefreshAge);
  std::int64_t now = start + 2 * kRefreshAge;
  for (std::int64_t backoff : {30000, 60000, 120000}) {
    ASSERT_TRUE(clock_.AwaitDeadline(now + backoff)) << backoff;
    clock_.Advance(backoff);
    now += backoff;
  }
  // The fourth attempt succeeds; the schedule returns to 58 minutes after it.
  ASSERT_TRUE(clock_.AwaitDeadline(now + kRefreshAge));
  EXPECT_EQ(emulator_.RequestCount("token"), 5u);
  EXPECT_TRUE(auth_->CurrentUser().is_valid());
  for (std::int64_t deadline : clock_.deadlines()) EXPECT_LE(deadline, now + kRefreshAge);
  auth_->RemoveIdTokenListener(&consumer);
}

TEST_F(TokenRefreshTest, NoConsumerNoRefreshThenTheStartHookRefreshesAtOnce) {
  clock_.Advance(2 * kRefreshAge);
  // Idle: the worker waits without a deadline and sends nothing.
  FunctionRegistry* registry = app_->function_registry();
  std::string cached;
  ASSERT_TRUE(registry->CallFunction(kFnAuthGetCurrentToken, app_.get(), nullptr, &cached));
  EXPECT_FALSE(cached.empty());
  std::string uid;
  ASSERT_TRUE(registry->CallFunction(kFnAuthGetCurrentUserUid, app_.get(), nullptr, &uid));
  EXPECT_EQ(uid, uid_);
  EXPECT_TRUE(clock_.deadlines().empty());
  EXPECT_EQ(emulator_.RequestCount("token"), 0u);

  ASSERT_TRUE(emulator_.ExpireIdTokens(uid_));
  ASSERT_TRUE(registry->CallFunction(kFnAuthStartTokenListener, app_.get(), nullptr, nullptr));
  ASSERT_TRUE(clock_.AwaitDeadline(clock_.NowMs() + kRefreshAge));
  EXPECT_EQ(emulator_.RequestCount("token"), 1u);
  std::string refreshed;
  ASSERT_TRUE(registry->CallFunction(kFnAuthGetCurrentToken, app_.get(), nullptr, &refreshed));
  EXPECT_NE(refreshed, cached);
  ASSERT_TRUE(registry->CallFunction(kFnAuthStopTokenListener, app_.get(), nullptr, nullptr));
}

// A sign-in without consumers wakes nobody; the schedule still starts from its token once
// one comes, and a sign-in while one waits moves the deadline to 58 minutes after it.
TEST_F(TokenRefreshTest, ScheduleFollowsTheLatestSignInWhetherOrNotAConsumerWaited) {
  auto sign_in_anew = [&] {
    ASSERT_TRUE(emulator_.ExpireIdTokens(uid_));  // so the sign-in brings a new token
    Future<AuthResult> signed_in =
        auth_->SignInWithEmailAndPassword("refresh@example.test", "refresh-pass-1");
    ASSERT_TRUE(Await(signed_in));
    ASSERT_EQ(signed_in.error(), 0) << signed_in.error_message();
  };
  FunctionRegistry* registry = app_->function_registry();
  std::string before;
  ASSERT_TRUE(registry->CallFunction(kFnAuthGetCurrentToken, app_.get(), nullptr, &before));
  clock_.Advance(10 * 60 * 1000);
  sign_in_anew();
  std::string cached;
  ASSERT_TRUE(registry->CallFunction(kFnAuthGetCurrentToken, app_.get(), nullptr, &cached));
  EXPECT_NE(cached, before);
  EXPECT_TRUE(clock_.deadlines().empty());

  const std::int64_t first = clock_.NowMs();
  TokenCounter consumer;
  auth_->AddIdTokenListener(&consumer);
  ASSERT_TRUE(clock_.AwaitDeadline(first + kRefreshAge));

  clock_.Advance(10 * 60 * 1000);
  sign_in_anew();
  ASSERT_TRUE(clock_.AwaitDeadline(first + 10 * 60 * 1000 + kRefreshAge));
  EXPECT_EQ(emulator_.RequestCount("token"), 0u);
  auth_->RemoveIdTokenListener(&consumer);
}

TEST_F(TokenRefreshTest, ClockMovedBackMakesTheTokenDueAtOnce) {
  // The token was taken at the sign-in; then the clock goes back two hours.
  clock_.Advance(-2 * 3600 * 1000);
  ASSERT_TRUE(emulator_.ExpireIdTokens(uid_));
  TokenCounter consumer;
  auth_->AddIdTokenListener(&consumer);
  // Its age is unknown: refreshed now, then due 58 minutes after the new one.
  ASSERT_TRUE(clock_.AwaitDeadline(clock_.NowMs() + kRefreshAge));
  EXPECT_EQ(emulator_.RequestCount("token"), 1u);
  auth_->RemoveIdTokenListener(&consumer);
}

TEST_F(TokenRefreshTest, TokenNearExpiryIsRefreshedOnDemand) {
  Future<std::string> fresh = GetToken(/*force=*/false);
  EXPECT_EQ(fresh.error(), 0);
  EXPECT_EQ(emulator_.RequestCount("token"), 0u);

  // The emulator's tokens live an hour; 300 s before expiry they count as stale.
  clock_.Advance((3600 - 299) * 1000);
  ASSERT_TRUE(emulator_.ExpireIdTokens(uid_));
  Future<std::string> refreshed = GetToken(/*force=*/false);
  EXPECT_EQ(refreshed.error(), 0) << refreshed.error_message();
  EXPECT_EQ(emulator_.RequestCount("token"), 1u);
  EXPECT_NE(*refreshed.result(), *fresh.result());
}

TEST_F(TokenRefreshTest, RefreshFailures) {
  StateCounter state;
  auth_->AddAuthStateListener(&state);

  // A lifetime that is no number fails with 1 and leaves the user signed in.
  ASSERT_TRUE(emulator_.InjectFault(
      "token", StatusFault(200, R"({"id_token":"a.b.c","refresh_token":"r","expires_in":"x"})")));
  Future<std::string> bad = GetToken(/*force=*/true);
  EXPECT_EQ(bad.error(), kAuthErrorFailure);
  EXPECT_TRUE(auth_->CurrentUser().is_valid());

  // A transfer failure keeps the user too.
  ASSERT_TRUE(emulator_.InjectFault("token", StatusFault(503)));
  EXPECT_EQ(GetToken(/*force=*/true).error(), kAuthErrorFailure);
  EXPECT_TRUE(auth_->CurrentUser().is_valid());
  EXPECT_EQ(state.calls(), 1);

  // A refresh token the service does not know can never work again: signed out too.
  ASSERT_TRUE(emulator_.InjectFault(
      "token", StatusFault(400, R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})")));
  EXPECT_EQ(GetToken(/*force=*/true).error(), kAuthErrorInvalidUserToken);
  EXPECT_FALSE(auth_->CurrentUser().is_valid());
  EXPECT_EQ(state.calls(), 2);
  ASSERT_TRUE(Await(auth_->SignInWithEmailAndPassword("refresh@example.test", "refresh-pass-1")));
  ASSERT_TRUE(auth_->CurrentUser().is_valid());
  ASSERT_EQ(state.calls(), 3);

  // A rejected refresh token signs the user out locally.
  ASSERT_TRUE(emulator_.RevokeRefreshTokens(uid_));
  EXPECT_EQ(GetToken(/*force=*/true).error(), kAuthErrorUserTokenExpired);
  EXPECT_FALSE(auth_->CurrentUser().is_valid());
  EXPECT_EQ(state.calls(), 4);
  std::string uid = "stale";
  EXPECT_FALSE(app_->function_registry()->CallFunction(kFnAuthGetCurrentUserUid, app_.get(),
                                                       nullptr, &uid));
  EXPECT_EQ(uid, "");
}

}  // namespace
}  // namespace nimbus::auth::testing
