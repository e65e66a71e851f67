// Auth test fixture: a fresh app and Auth per test, talking to the identity emulator.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/future/future.h"
#include "nimbus/sched/semaphore.h"
#include "tests/nimbus/app/app_test_support.h"
#include "tests/nimbus/auth/await.h"
#include "tests/nimbus/auth/stored_users.h"
#include "tests/support/emulator_client.h"

namespace nimbus::auth::testing {

inline constexpr char kApiKey[] = "test-api-key";

inline AppOptions TestOptions() {
  AppOptions options;
  options.set_api_key(kApiKey);
  options.set_app_id("1:123:desktop:abc");
  options.set_project_id("velmora-local");
  options.set_package_name("test.pkg");
  return options;
}

// Counts its calls; Await waits for the n-th.
template <typename Base>
class CountingListener : public Base {
 public:
  int calls() const { return calls_.load(); }
  bool AwaitCalls(int n) {
    for (int seen = 0; seen < n; ++seen) {
      if (!semaphore_.TimedWait(30000)) return false;
    }
    return true;
  }

 protected:
  void Count() {
    ++calls_;
    semaphore_.Post();
  }

 private:
  std::atomic<int> calls_{0};
  Semaphore semaphore_{0};
};

class StateCounter : public CountingListener<AuthStateListener> {
 public:
  void OnAuthStateChanged(Auth*) override { Count(); }
};

class TokenCounter : public CountingListener<IdTokenListener> {
 public:
  void OnIdTokenChanged(Auth*) override { Count(); }
};

// An app "auth-test" and its Auth (loaded), pointed at a started emulator.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.Start()) << emulator_.error();
    DeleteStoredUsers();
    app_.reset(App::Create(TestOptions(), "auth-test"));
    ASSERT_NE(app_, nullptr);
    auth_ = Auth::GetAuth(app_.get());
    ASSERT_NE(auth_, nullptr);
    auth_->UseEmulator(emulator_.host(), static_cast<std::uint32_t>(emulator_.port()));
    auth_->CurrentUser();  // the initial load is over
  }

  void TearDown() override {
    delete auth_;
    app_.reset();
    DeleteStoredUsers();
    emulator_.Stop();
  }

  AuthData* data() { return auth_->auth_data(); }

  // Creates an account through the client and leaves it signed in.
  std::string CreateUser(const std::string& email, const std::string& password) {
    Future<AuthResult> future =
        auth_->CreateUserWithEmailAndPassword(email.c_str(), password.c_str());
    EXPECT_TRUE(Await(future));
    EXPECT_EQ(future.error(), 0) << future.error_message();
    return future.result() != nullptr ? future.result()->user.uid() : "";
  }

  nimbus::testing::TempWorkingDirectory cwd_;
  velmora::testing::EmulatorClient emulator_;
  std::unique_ptr<App> app_;
  Auth* auth_ = nullptr;
};

// A canned answer from the emulator for the next request to an endpoint.
inline velmora::emulator::Fault StatusFault(int status, std::string body = "") {
  velmora::emulator::Fault fault;
  fault.kind = velmora::emulator::Fault::Kind::kStatus;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

}  // namespace nimbus::auth::testing
