// A machine without libcurl: the Auth starts, says once why, and every request fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/auth_error.h"
#include "platform/curl/linux/curl_on_demand.h"
#include "tests/nimbus/app/app_test_support.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tests/nimbus/auth/await.h"

namespace nimbus::auth::testing {
namespace {

// In a child process of its own (libcurl is mapped once per process), with the default
// log sink, which ends the process on an assertion: exit code 0 means the sign-in failed
// as a transfer failure and the Auth came and went.
TEST(NoCurlDeathTest, AuthStartsAndEveryRequestFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        velmora::curl::SetLibraryNameForTesting("libvelmora-test-no-such-curl.so");
        nimbus::testing::TempWorkingDirectory cwd;
        std::unique_ptr<App> app(App::Create(TestOptions(), "no-curl"));
        Auth* auth = Auth::GetAuth(app.get());
        Future<AuthResult> future = auth->SignInAnonymously();
        const bool failed = Await(future) && future.error() == kAuthErrorFailure;
        future.Release();
        delete auth;
        app.reset();
        std::exit(failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "libcurl could not be loaded");
}

}  // namespace
}  // namespace nimbus::auth::testing
