// Test helper: reads and removes the users the auth tests store. Under Wine the stored user
// lives in the prefix's Credential Manager and outlives the test (on Linux each test's data
// folder is new).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "nimbus/auth/persistence/user_data_record.h"
#include "nimbus/future/future.h"
#include "nimbus/secure/user_secure_manager.h"
#include "tests/nimbus/auth/await.h"

namespace nimbus::auth::testing {

// The store ids the test options give: package + "." + project, and the project alone.
inline constexpr const char* kTestStoreIds[] = {"test.pkg.velmora-local", "velmora-local"};

// Deletes every user stored under the test store ids; blocks until done (30 s at most each).
inline void DeleteStoredUsers() {
  for (const char* store_id : kTestStoreIds) {
    app::secure::UserSecureManager manager("auth", store_id);
    Future<void> wiped = manager.DeleteAllData();
    EXPECT_TRUE(Await(wiped)) << "deleting the users stored under " << store_id;
    EXPECT_EQ(wiped.error(), 0) << wiped.error_message();
  }
}

// The user stored for the test app "auth-test" once the storage requests queued so far
// have run; nullopt when there is none (or it cannot be read).
inline std::optional<StoredUser> StoredTestUser() {
  app::secure::UserSecureManager probe("auth", kTestStoreIds[0]);
  Future<std::string> loaded = probe.LoadUserData("auth-test");
  EXPECT_TRUE(Await(loaded));
  StoredUser user;
  if (loaded.error() != 0 || DecodeStoredUser(*loaded.result(), &user) != StoredUserError::kNone) {
    return std::nullopt;
  }
  return user;
}

}  // namespace nimbus::auth::testing
