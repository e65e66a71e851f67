// --data persistence: accounts and refresh tokens survive a restart; bad files are kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/identity_emulator/emulator_test_client.h"
#include "tools/identity_emulator/account_store.h"
#include "tools/identity_emulator/identity_emulator.h"
#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator::testing {
namespace {

using nlohmann::json;

// Runs emulators that share one data file and checks, through their endpoints and the file itself,
// what outlives a restart. A typical test starts an instance, changes accounts by calls to its
// port, ends it by leaving a block or calling Stop(), then starts another on the same path, so the
// file is the only link between the two. Other tests prepare the file or its folder by hand and
// expect Start() to fail with a telling error(), or to clean up and go on. This helper returns the
// file's raw bytes, and an empty string also when the file cannot be opened.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PersistenceTest : public ::testing::Test {
 protected:
  // Builds the same path on each call, which is what lets a second emulator find the first one's
  // accounts. The file need not exist before a start.
  EmulatorOptions Options() const {
    EmulatorOptions options;
    options.data_file = (scratch_.path() / "accounts.json").string();
    return options;
  }
  // gtest makes a new fixture for each test, so no data file carries over. As a member it also
  // outlives the emulators declared in a test body.
  ScratchDir scratch_;
};

TEST_F(PersistenceTest, RestartKeepsAccountsAndRefreshTokens) {
  // Declared outside the block because the ids and tokens in this reply are needed after the first
  // emulator is gone.
  json created;
  {
    IdentityEmulator first(Options());
    ASSERT_TRUE(first.Start()) << first.error();
    created = CallEndpoint(first.port(), "signupNewUser",
                           {{"email", "keep@example.com"}, {"password", "secret1"}, {"displayName", "Kim"}})
                  .body;
    // With false the account stays usable: the password sign-in after the restart still succeeds.
    ASSERT_TRUE(first.DisableAccount(created["localId"], false));
  }
  const std::string stored = ReadFile(scratch_.path() / "accounts.json");
  // Neither the password nor the refresh token may stand in the file as plain text, yet both must
  // still be accepted by the second emulator below.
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
  // The ID token came from the first emulator, so accepting it must not depend on anything that
  // lived only in that instance.
  EXPECT_EQ(CallEndpoint(second.port(), "getAccountInfo", {{"idToken", created["idToken"]}}).status, 200);
}

// A password account that also signs in with a provider: each refresh token
// keeps the provider it came from, across a restart too.
TEST_F(PersistenceTest, RefreshTokensKeepTheirProviderAcrossARestart) {
  json password;
  json federated;
  {
    IdentityEmulator first(Options());
    ASSERT_TRUE(first.Start()) << first.error();
    password = CallEndpoint(first.port(), "signupNewUser", {{"email", "both@example.com"}, {"password", "secret1"}})
                   .body;
    const json claims = {{"sub", "fed-7"}};
    // Sending the ID token of the password account links the provider to it instead of creating a
    // second account, which the localId comparison below confirms.
    federated = CallEndpoint(first.port(), "verifyAssertion",
                             {{"postBody", "providerId=code.example&id_token=" + MakeUnsignedJwt(claims)},
                              {"requestUri", "http://localhost"},
                              {"idToken", password["idToken"]},
                              {"returnSecureToken", true}})
                    .body;
    ASSERT_EQ(federated["localId"], password["localId"]) << federated.dump();
  }
  IdentityEmulator second(Options());
  ASSERT_TRUE(second.Start()) << second.error();
  // Both pairs deduce to the same type, json with const char*, as the braced list requires.
  for (const auto& [tokens, provider] : {std::pair{password, "password"}, std::pair{federated, "code.example"}}) {
    SCOPED_TRACE(provider);
    const HttpReply refreshed = CallEndpoint(
        second.port(), "token", {{"grantType", "refresh_token"}, {"refreshToken", tokens["refreshToken"]}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.raw;
    // This endpoint names its field id_token, while the sign-up reply uses idToken.
    EXPECT_EQ(JwtClaims(refreshed.body["id_token"])["nimbus"]["sign_in_provider"], provider);
  }
}

TEST_F(PersistenceTest, TemporaryFileLeftByACrashIsIgnoredAndReplaced) {
  {
    IdentityEmulator first(Options());
    ASSERT_TRUE(first.Start()) << first.error();
    ASSERT_EQ(CallEndpoint(first.port(), "signupNewUser", json::object()).status, 200);
  }
  // A write cut short: only the temporary file is damaged.
  std::ofstream(scratch_.path() / "accounts.json.tmp") << "{\"version\": 1, \"acc";
  // The main file still holds the first sign-up, so exactly one account must load despite the
  // damaged neighbour.
  IdentityEmulator second(Options());
  ASSERT_TRUE(second.Start()) << second.error();
  EXPECT_EQ(second.ListAccounts().size(), 1u);
  ASSERT_EQ(CallEndpoint(second.port(), "signupNewUser", json::object()).status, 200);
  // Stop before looking at the folder and before the third emulator opens the same file.
  second.Stop();
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "accounts.json.tmp"));
  IdentityEmulator third(Options());
  ASSERT_TRUE(third.Start()) << third.error();
  // One account from the first emulator plus one from the second, which proves the write made
  // beside the stale temporary file took effect.
  EXPECT_EQ(third.ListAccounts().size(), 2u);
}

TEST_F(PersistenceTest, UnreadableDataFileStopsStartAndIsLeftAlone) {
  const std::filesystem::path file = scratch_.path() / "accounts.json";
  // The unnamed stream is destroyed at the semicolon, so the text is on disk before the emulator
  // starts.
  std::ofstream(file) << "{\"accounts\": [ this is not json";
  IdentityEmulator emulator(Options());
  EXPECT_FALSE(emulator.Start());
  EXPECT_NE(emulator.error().find("accounts.json"), std::string::npos);
  // The content must be unchanged to the byte, so that whoever owns the file can still repair it.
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
      // The port and t are copied into the closure, since the loop changes t while threads run.
      // kPerThread is a constant and needs no capture.
      threads.emplace_back([port = emulator.port(), t] {
        for (int i = 0; i < kPerThread; ++i) {
          const HttpReply reply = CallEndpoint(port, "signupNewUser", json::object());
          EXPECT_EQ(reply.status, 200) << reply.raw;
        }
        (void)t;
      });
    }
    // Join inside the block, because the threads still call the emulator that the closing brace
    // destroys.
    for (std::thread& thread : threads) thread.join();
  }
  IdentityEmulator reloaded(Options());
  ASSERT_TRUE(reloaded.Start()) << reloaded.error();
  // Sign-ups with an empty body each make a separate account, so 4 threads times 10 calls must
  // give 40. A lost update between two writes would show as a smaller number.
  EXPECT_EQ(reloaded.ListAccounts().size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(PersistenceTest, EmptyDataFileStartsEmpty) {
  // Opening the stream is what creates the zero-byte file. Such a file counts as an empty store,
  // unlike the broken JSON above, which stops the start.
  std::ofstream(scratch_.path() / "accounts.json").flush();
  IdentityEmulator emulator(Options());
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  EXPECT_TRUE(emulator.ListAccounts().empty());
}

TEST_F(PersistenceTest, MissingFolderStopsStart) {
  EmulatorOptions options;
  options.data_file = (scratch_.path() / "no-such-dir" / "accounts.json").string();
  // Start() reports the absent folder rather than creating it.
  IdentityEmulator emulator(options);
  EXPECT_FALSE(emulator.Start());
  EXPECT_NE(emulator.error().find("no-such-dir"), std::string::npos) << emulator.error();
}

// A file or folder someone else could have written is not trusted with accounts.
TEST_F(PersistenceTest, DataFilesOthersCouldPlantAreRefused) {
  const std::filesystem::path file = scratch_.path() / "accounts.json";
  // This content is valid and loads as one account at the end of the test, so the refusals before
  // that come from permissions or ownership and not from parsing.
  std::ofstream(file) << R"({"version": 1, "accounts": [{"uid": "planted"}]})";
  namespace fs = std::filesystem;
  // path is the entry whose mode is changed, and why is a piece of text the error must contain.
  struct Case {
    const char* name;
    fs::path path;
    fs::perms mode;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"file writable by others", file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write,
       "written by other users"},
      {"file writable by the group", file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write,
       "written by other users"},
      {"folder writable by others", scratch_.path(), fs::perms::owner_all | fs::perms::others_all,
       "written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old mode is put back after each case, so a refusal is due to that case alone and the
    // last start finds normal permissions.
    const fs::perms before = fs::status(c.path).permissions();
    // Replaces the whole mode regardless of the umask: 0602 and 0620 for the file, then 0707 for
    // the folder.
    fs::permissions(c.path, c.mode);
    IdentityEmulator emulator(Options());
    // EXPECT and not ASSERT, since returning here would skip restoring the permissions.
    EXPECT_FALSE(emulator.Start());
    EXPECT_NE(emulator.error().find(c.why), std::string::npos) << emulator.error();
    fs::permissions(c.path, before);
  }
  // Another user's file (root can make one).
  if (::chown(file.c_str(), 65534, 65534) == 0) {
    // Reached only when the chown succeeded; an ordinary user fails it and skips this part.
    IdentityEmulator emulator(Options());
    EXPECT_FALSE(emulator.Start());
    EXPECT_NE(emulator.error().find("belongs to another user"), std::string::npos) << emulator.error();
    // The final start needs the file owned by the current user again, so the test ends here if
    // that fails.
    ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
  }
  IdentityEmulator trusted(Options());
  ASSERT_TRUE(trusted.Start()) << trusted.error();
  EXPECT_EQ(trusted.ListAccounts().size(), 1u);
}

// A reply of 500 means nothing happened: a retry succeeds instead of finding
// the change it was told had failed.
TEST_F(PersistenceTest, AFailedWriteChangesNothing) {
  const std::filesystem::path file = scratch_.path() / "accounts.json";
  IdentityEmulator emulator(Options());
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  const json user = {{"email", "kept@example.com"}, {"password", "secret1"}};
  // This first write creates the data file that is moved aside next.
  ASSERT_EQ(CallEndpoint(emulator.port(), "signupNewUser", user).status, 200);
  // The file's place taken by a folder: the rename of every write fails.
  std::filesystem::rename(file, scratch_.path() / "aside.json");
  // Creates accounts.json itself as a folder with a child in it, and a file cannot be renamed over
  // a folder.
  std::filesystem::create_directories(file / "in-the-way");
  const json other = {{"email", "retry@example.com"}, {"password", "secret1"}};
  HttpReply reply = CallEndpoint(emulator.port(), "signupNewUser", other);
  EXPECT_EQ(reply.status, 500) << reply.raw;
  EXPECT_EQ(ErrorMessage(reply), "INTERNAL_ERROR : the data file could not be written");
  // The refused account must be absent from memory too, not just from the file.
  ASSERT_EQ(emulator.ListAccounts().size(), 1u);
  EXPECT_EQ(emulator.ListAccounts()[0].email, "kept@example.com");

  // The folder has a child, so a plain remove would fail.
  std::filesystem::remove_all(file);
  std::filesystem::rename(scratch_.path() / "aside.json", file);
  // The same request as before. Had the failed attempt kept the address, this would be refused as
  // a duplicate.
  reply = CallEndpoint(emulator.port(), "signupNewUser", other);
  EXPECT_EQ(reply.status, 200) << reply.raw;
  emulator.Stop();
  IdentityEmulator reloaded(Options());
  ASSERT_TRUE(reloaded.Start()) << reloaded.error();
  EXPECT_EQ(reloaded.ListAccounts().size(), 2u);
}

// A link planted where the temporary file might go must not redirect the write,
// and temporary files a crash left are removed at start.
TEST_F(PersistenceTest, PlantedLinksAreNeverFollowedAndStaleTemporariesGo) {
  const std::filesystem::path victim = scratch_.path() / "victim.txt";
  std::ofstream(victim) << "precious";
  // Two forms count as the emulator's own: the bare .tmp name, and .tmp followed by 12 letters or
  // digits.
  for (const char* name : {"accounts.json.tmp", "accounts.json.tmpAbCdEf012345"}) {
    std::filesystem::create_symlink(victim, scratch_.path() / name);
  }
  std::ofstream(scratch_.path() / "accounts.json.tmpZyXwVu987654") << "{\"half";
  // Not names our writes make: someone's own files, left alone.
  for (const char* name : {"accounts.json.tmpl", "accounts.json.tmp-mine", "accounts.json.tmpAbCdEf0123456"}) {
    std::ofstream(scratch_.path() / name) << "mine";
  }
  {
    IdentityEmulator emulator(Options());
    ASSERT_TRUE(emulator.Start()) << emulator.error();
    // A set, because directory iteration has no fixed order.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
      left.insert(entry.path().filename().string());
    }
    // The links are gone but their target remains. There is no accounts.json either, as starting
    // without accounts writes none.
    EXPECT_EQ(left, (std::set<std::string>{"victim.txt", "accounts.json.tmpl", "accounts.json.tmp-mine",
                                           "accounts.json.tmpAbCdEf0123456"}));
    // Planted again after the start: the write takes a fresh name all the same.
    std::filesystem::create_symlink(victim, scratch_.path() / "accounts.json.tmp");
    ASSERT_EQ(CallEndpoint(emulator.port(), "signupNewUser", json::object()).status, 200);
  }
  EXPECT_EQ(ReadFile(victim), "precious");
  // The planted link is still there after the write, so it was neither followed nor used as the
  // temporary name.
  EXPECT_TRUE(std::filesystem::is_symlink(scratch_.path() / "accounts.json.tmp"));
  const auto mode = std::filesystem::status(scratch_.path() / "accounts.json").permissions();
  // The mask keeps only the group and other bits, and none may be set: the file is for its owner
  // alone.
  EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  IdentityEmulator reloaded(Options());
  ASSERT_TRUE(reloaded.Start()) << reloaded.error();
  EXPECT_EQ(reloaded.ListAccounts().size(), 1u);
}

TEST_F(PersistenceTest, AFolderAsDataFileStopsStart) {
  std::filesystem::create_directory(scratch_.path() / "accounts.json");
  IdentityEmulator emulator(Options());
  EXPECT_FALSE(emulator.Start());
  EXPECT_NE(emulator.error().find("not a regular file"), std::string::npos) << emulator.error();
}

// Every acknowledged change is in the file when its reply arrives, with many
// clients changing accounts at once (their writes are shared).
TEST_F(PersistenceTest, AcknowledgedChangesAreOnDiskWhenTheReplyArrives) {
  IdentityEmulator emulator(Options());
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  constexpr int kThreads = 6;
  constexpr int kPerThread = 8;
  std::vector<std::thread> threads;
  // One list per thread, so the threads can append without a lock.
  std::vector<std::string> missing[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    // Only t is copied; the rest is used by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const HttpReply reply = CallEndpoint(emulator.port(), "signupNewUser", json::object());
        if (reply.status != 200) {
          missing[t].push_back("status " + std::to_string(reply.status));
          continue;
        }
        const std::string uid = reply.body["localId"];
        // Another thread's write may replace the file before this read, but a later version must
        // still contain this uid.
        if (ReadFile(scratch_.path() / "accounts.json").find(uid) == std::string::npos) {
          missing[t].push_back(uid);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // gtest evaluates the streamed part only on failure, so front() is not called on an empty list.
  for (const auto& list : missing) EXPECT_TRUE(list.empty()) << list.front();
  // The emulator is still running: 6 threads times 8 sign-ups must give 48 accounts in the file
  // without a Stop() to flush them.
  EXPECT_EQ(json::parse(ReadFile(scratch_.path() / "accounts.json"))["accounts"].size(),
            static_cast<std::size_t>(kThreads * kPerThread));
}

// The data file cannot outgrow what a start will load: each account is bounded
// and so is their number.
TEST_F(PersistenceTest, AccountsAreBoundedSoTheFileStaysLoadable) {
  // Checked at compile time: a full store, with 64 spare bytes per account, must stay below the
  // load limit. Raising one of these constants too far breaks the build.
  static_assert(AccountStore::kMaxAccounts * (AccountStore::kMaxAccountBytes + 64) <
                AccountStore::kMaxDataFileBytes);
  IdentityEmulator emulator(Options());
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  const HttpReply created = CallEndpoint(emulator.port(), "signupNewUser",
                                         {{"email", "big@example.com"}, {"password", "secret1"}});
  ASSERT_EQ(created.status, 200);
  std::string id_token = created.body["idToken"];
  // Profile fields at their bounds, and providers whose profiles are as large as allowed.
  HttpReply reply = CallEndpoint(emulator.port(), "setAccountInfo",
                                 {{"idToken", id_token}, {"displayName", std::string(256, 'n')},
                                  {"photoUrl", std::string(2048, 'u')}, {"returnSecureToken", true}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  id_token = reply.body["idToken"];
  int linked = 0;
  std::string refused;
  // The cap of 20 only ends the loop if no refusal comes; refused then stays empty and the prefix
  // check below fails.
  for (int i = 0; i < 20 && refused.empty(); ++i) {
    const std::string idp_token =
        MakeUnsignedJwt({{"sub", "s" + std::to_string(i)}, {"name", std::string(5000, '\x01')},
                         {"picture", std::string(5000, 'p')}});
    reply = CallEndpoint(emulator.port(), "verifyAssertion",
                         {{"postBody", "providerId=idp" + std::to_string(i) + ".example&id_token=" + idp_token},
                          {"idToken", id_token}});
    if (reply.status == 200) {
      ++linked;
      // Carry on with the newest token for the next link.
      id_token = reply.body["idToken"];
    } else {
      refused = ErrorMessage(reply);
    }
  }
  // At least one link must succeed, or the refusal would not show that a limit was reached by
  // growth.
  EXPECT_GT(linked, 0);
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(refused.rfind("INVALID_PAYLOAD : the account would exceed", 0), 0u) << refused;
  emulator.Stop();
  const std::string text = ReadFile(scratch_.path() / "accounts.json");
  // The file holds one account, so its size is that account's bound plus 256 bytes for what
  // surrounds it.
  EXPECT_LT(text.size(), AccountStore::kMaxAccountBytes + 256);
  IdentityEmulator reloaded(Options());
  ASSERT_TRUE(reloaded.Start()) << reloaded.error();
  // The extra one is the password sign-in: 3 linked providers would give 4. The refused provider
  // must not appear.
  EXPECT_EQ(reloaded.ListAccounts()[0].providers.size(), static_cast<std::size_t>(linked) + 1);
}

}  // namespace
}  // namespace velmora::emulator::testing
