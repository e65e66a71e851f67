// No password or token reaches the log, at the most verbose level.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "nimbus/auth/function_registry_hooks.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tests/support/log_capture.h"
#include "tools/identity_emulator/token_codec.h"

namespace nimbus::auth::testing {
namespace {

class NoSecretsTest : public AuthTest {
 protected:
  // Remembers the current user's tokens.
  void Collect() {
    PlainLock lock(data()->user_mutex);
    if (data()->user_record == nullptr) return;
    for (const std::string* token : {&data()->user_record->id_token,
                                     &data()->user_record->refresh_token,
                                     &data()->user_record->access_token}) {
      if (!token->empty()) secrets_.insert(*token);
    }
  }
  std::set<std::string> secrets_;
};

TEST_F(NoSecretsTest, SignInRefreshAndSignOutLogNoSecrets) {
  nimbus::testing::LogCapture capture(kLogLevelVerbose);
  const std::string password = "secret-pass-9";
  const std::string custom = velmora::emulator::MakeUnsignedJwt({{"uid", "quiet-user"}});
  secrets_ = {password, custom};

  CreateUser("quiet@example.test", password);
  Collect();
  auth_->SignOut();
  ASSERT_TRUE(Await(auth_->SignInWithEmailAndPassword("quiet@example.test", password.c_str())));
  Collect();
  // Wrong password and a server error put error texts in the log, never the inputs.
  ASSERT_TRUE(Await(auth_->SignInWithEmailAndPassword("quiet@example.test", "wrong-secret-7")));
  // Adding it after the call is early enough, because the search runs only at the end.
  secrets_.insert("wrong-secret-7");
  ASSERT_TRUE(Await(auth_->SignInWithCustomToken(custom.c_str())));
  Collect();

  bool force = true;
  Future<std::string> token;
  ASSERT_TRUE(app_->function_registry()->CallFunction(kFnAuthGetTokenAsync, app_.get(), &force,
                                                      &token));
  ASSERT_TRUE(Await(token));
  ASSERT_EQ(token.error(), 0) << token.error_message();
  Collect();
  auth_->SignOut();

  ASSERT_GT(capture.messages().size(), 5u);  // verbose logging did happen
  for (const auto& [level, line] : capture.messages()) {
    for (const std::string& secret : secrets_) {
      // The failure text carries the level, not the line, so the test does not print the secret
      // itself.
      EXPECT_EQ(line.find(secret), std::string::npos) << "secret in log line: " << level;
    }
  }
}

}  // namespace
}  // namespace nimbus::auth::testing
