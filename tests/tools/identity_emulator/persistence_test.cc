// --data persistence: accounts and refresh tokens survive a restart; bad files are kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/identity_emulator/emulator_test_client.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace velmora::emulator::testing {
namespace {

using nlohmann::json;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PersistenceTest : public ::testing::Test {
 protected:
  EmulatorOptions Options() const {
    EmulatorOptions options;
    options.data_file = (scratch_.path() / "accounts.json").string();
    return options;
  }
  ScratchDir scratch_;
};

TEST_F(PersistenceTest, RestartKeepsAccountsAndRefreshTokens) {
  json created;
  {
    IdentityEmulator first(Options());
    ASSERT_TRUE(first.Start()) << first.error();
    created = CallEndpoint(first.port(), "signupNewUser",
                           {{"email", "keep@example.com"}, {"password", "secret1"}, {"displayName", "Kim"}})
                  .body;
    ASSERT_TRUE(first.DisableAccount(created["localId"], false));
  }
  const std::string stored = ReadFile(scratch_.path() / "accounts.json");
  EXPECT_EQ(stored.find("secret1"), std::string::npos);
  EXPECT_EQ(stored.find(created["refreshToken"].get<std::string>()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "accounts.json.tmp"));

  IdentityEmulator second(Options());
  ASSERT_TRUE(second.Start()) << second.error();
  const std::vector<AccountInfo> accounts = second.ListAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].uid, created["localId"]);
  EXPECT_EQ(accounts[0].display_name, "Kim");
  EXPECT_EQ(CallEndpoint(second.port(), "verifyPassword", {{"email", "keep@example.com"}, {"password", "secret1"}})
                .body["localId"],
            created["localId"]);
  EXPECT_EQ(CallEndpoint(second.port(), "token",
                         {{"grantType", "refresh_token"}, {"refreshToken", created["refreshToken"]}})
                .status,
            200);
  EXPECT_EQ(CallEndpoint(second.port(), "getAccountInfo", {{"idToken", created["idToken"]}}).status, 200);
}

TEST_F(PersistenceTest, TemporaryFileLeftByACrashIsIgnoredAndReplaced) {
  {
    IdentityEmulator first(Options());
    ASSERT_TRUE(first.Start()) << first.error();
    ASSERT_EQ(CallEndpoint(first.port(), "signupNewUser", json::object()).status, 200);
  }
  // A write cut short: only the temporary file is damaged.
  std::ofstream(scratch_.path() / "accounts.json.tmp") << "{\"version\": 1, \"acc";
  IdentityEmulator second(Options());
  ASSERT_TRUE(second.Start()) << second.error();
  EXPECT_EQ(second.ListAccounts().size(), 1u);
  ASSERT_EQ(CallEndpoint(second.port(), "signupNewUser", json::object()).status, 200);
  second.Stop();
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "accounts.json.tmp"));
  IdentityEmulator third(Options());
  ASSERT_TRUE(third.Start()) << third.error();
  EXPECT_EQ(third.ListAccounts().size(), 2u);
}

TEST_F(PersistenceTest, UnreadableDataFileStopsStartAndIsLeftAlone) {
  const std::filesystem::path file = scratch_.path() / "accounts.json";
  std::ofstream(file) << "{\"accounts\": [ this is not json";
  IdentityEmulator emulator(Options());
  EXPECT_FALSE(emulator.Start());
  EXPECT_NE(emulator.error().find("accounts.json"), std::string::npos);
  EXPECT_EQ(ReadFile(file), "{\"accounts\": [ this is not json");
}

TEST_F(PersistenceTest, ConcurrentSignUpsAreAllStored) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10;
  {
    IdentityEmulator emulator(Options());
    ASSERT_TRUE(emulator.Start()) << emulator.error();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([port = emulator.port(), t] {
        for (int i = 0; i < kPerThread; ++i) {
          const HttpReply reply = CallEndpoint(port, "signupNewUser", json::object());
          EXPECT_EQ(reply.status, 200) << reply.raw;
        }
        (void)t;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  IdentityEmulator reloaded(Options());
  ASSERT_TRUE(reloaded.Start()) << reloaded.error();
  EXPECT_EQ(reloaded.ListAccounts().size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(PersistenceTest, EmptyDataFileStartsEmpty) {
  std::ofstream(scratch_.path() / "accounts.json").flush();
  IdentityEmulator emulator(Options());
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  EXPECT_TRUE(emulator.ListAccounts().empty());
}

TEST_F(PersistenceTest, MissingFolderMakesWritesFailLoudly) {
  EmulatorOptions options;
  options.data_file = (scratch_.path() / "no-such-dir" / "accounts.json").string();
  IdentityEmulator emulator(options);
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  const HttpReply reply = CallEndpoint(emulator.port(), "signupNewUser", json::object());
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(ErrorMessage(reply), "INTERNAL_ERROR : the data file could not be written");
}

}  // namespace
}  // namespace velmora::emulator::testing
