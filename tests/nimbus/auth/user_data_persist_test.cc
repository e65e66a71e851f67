// Tests for the stored user: the record format, and restarts of the Auth (in-process and
// across two processes) against the identity emulator.
#include "nimbus/auth/persistence/user_data_persist.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: the SDK's wincred.h uses its types.
#include <wincred.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nimbus/auth/persistence/serialized_user_data_generated.h"
#include "nimbus/auth/persistence/user_data_record.h"
#include "nimbus/log/log.h"
#include "nimbus/secure/user_secure_manager.h"
#include "nimbus/util/base64.h"
#include "nimbus/util/stored_value.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tests/nimbus/auth/storage_gate.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace nimbus::auth {
namespace {

using app::secure::UserSecureManager;
using testing::Await;
using testing::TestOptions;

// The user is stored under this name within the store id. RecordLastWritten spells out both as one
// literal, so a change to either constant has to be made there too.
constexpr char kAppName[] = "persist-test";
constexpr char kStoreId[] = "test.pkg.velmora-local";  // package + "." + project
// Names the file the child process writes its result to. When the variable is not set, the child
// test skips itself.
constexpr char kChildOutputEnv[] = "VELMORA_PERSIST_CHILD_OUTPUT";

// The record's layout is a stored format: ids and vtable offsets must never move.
static_assert(persist::SerializedUserData::VT_UID == 4);
// FlatBuffers places field id n at vtable offset 4 + 2n, so 16 stands for id 6 and 34 for id 15. A
// field inserted in the middle would shift the later offsets and stop the build here instead of
// misreading users already stored.
static_assert(persist::SerializedUserData::VT_IS_ANONYMOUS == 16);
static_assert(persist::SerializedUserData::VT_ID_TOKEN == 20);
static_assert(persist::SerializedUserData::VT_EXPIRATION_TIME == 26);
static_assert(persist::SerializedUserData::VT_CREATION_TIME == 32);
static_assert(persist::SerializedUserData::VT_PROVIDER_DATA == 34);
static_assert(persist::UserProviderData::VT_PHONE_NUMBER == 14);

// Gives every field a value other than its default, so that a field lost in encoding shows up in
// the comparison. The sample times use two units: 1700000000 is in seconds, and 1699999999000 is
// in milliseconds, one second earlier.
UserRecord FullRecord() {
  UserRecord r;
  r.uid = "uid-1";
  r.email = "a@example.com";
  r.display_name = "A";
  r.photo_url = "https://photo.example/a";
  r.provider_id = "nimbus";
  r.phone_number = "+100";
  r.is_anonymous = true;
  r.is_email_verified = true;
  r.id_token = "id";
  r.refresh_token = "refresh";
  r.access_token = "access";
  r.expiration_time = 1700000000;
  r.has_password = true;
  r.last_sign_in_time = 1699999999000;
  r.creation_time = 1600000000000;
  return r;
}

// Uses EXPECT throughout, so one run reports all fields that differ. A field added to UserRecord
// needs a line here and a value in FullRecord, or its loss goes unseen.
void ExpectSameRecord(const UserRecord& a, const UserRecord& b) {
  EXPECT_EQ(a.uid, b.uid);
  EXPECT_EQ(a.email, b.email);
  EXPECT_EQ(a.display_name, b.display_name);
  EXPECT_EQ(a.photo_url, b.photo_url);
  EXPECT_EQ(a.provider_id, b.provider_id);
  EXPECT_EQ(a.phone_number, b.phone_number);
  EXPECT_EQ(a.is_anonymous, b.is_anonymous);
  EXPECT_EQ(a.is_email_verified, b.is_email_verified);
  // The three tokens are compared first and only the bool is checked, so a failure prints true or
  // false and not the token text.
  EXPECT_EQ(a.id_token == b.id_token, true);
  EXPECT_EQ(a.refresh_token == b.refresh_token, true);
  EXPECT_EQ(a.access_token == b.access_token, true);
  EXPECT_EQ(a.expiration_time, b.expiration_time);
  EXPECT_EQ(a.has_password, b.has_password);
  EXPECT_EQ(a.last_sign_in_time, b.last_sign_in_time);
  EXPECT_EQ(a.creation_time, b.creation_time);
}

// Order counts: the same providers in another order are not equal. The size check comes first and
// keeps b[i] within range.
bool SameProviders(const std::vector<UserInfoFields>& a, const std::vector<UserInfoFields>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].uid != b[i].uid || a[i].email != b[i].email || a[i].display_name != b[i].display_name ||
        a[i].photo_url != b[i].photo_url || a[i].provider_id != b[i].provider_id ||
        a[i].phone_number != b[i].phone_number) {
      return false;
    }
  }
  return true;
}

// Covers the two extremes: a record with every field set, and one with nothing but a uid, where
// the test also looks at which fields were physically written.
TEST(StoredUserTest, RoundTripsAndLeavesDefaultsOut) {
  const std::vector<UserInfoFields> providers = {
      {"p-uid", "a@example.com", "A", "u", "password", ""}, {"g", "", "", "", "federated.example", ""}};
  StoredUser full;
  ASSERT_EQ(DecodeStoredUser(EncodeStoredUser(FullRecord(), providers), &full), StoredUserError::kNone);
  ExpectSameRecord(full.record, FullRecord());
  EXPECT_TRUE(SameProviders(full.providers, providers));

  UserRecord plain;
  plain.uid = "u";
  const std::string text = EncodeStoredUser(plain, {});
  ASSERT_EQ(text[0], '#');
  std::string bytes;
  ASSERT_TRUE(DecodeStoredValue(text, &bytes));
  // The table points into bytes, which must therefore outlive it. The cast to the base type gives
  // access to CheckField, which tells whether a field is present; the generated accessors return
  // the default for an absent scalar and would hide the difference.
  const auto* table = reinterpret_cast<const flatbuffers::Table*>(
      persist::GetSerializedUserData(bytes.data()));
  EXPECT_TRUE(table->CheckField(persist::SerializedUserData::VT_EMAIL));  // empty, still written
  EXPECT_TRUE(table->CheckField(persist::SerializedUserData::VT_ACCESS_TOKEN));
  // Scalars equal to their default (false or 0) are left out of the buffer, while the strings
  // above are written even when empty.
  EXPECT_FALSE(table->CheckField(persist::SerializedUserData::VT_IS_ANONYMOUS));
  EXPECT_FALSE(table->CheckField(persist::SerializedUserData::VT_EXPIRATION_TIME));
  EXPECT_FALSE(table->CheckField(persist::SerializedUserData::VT_CREATION_TIME));
  StoredUser back;
  ASSERT_EQ(DecodeStoredUser(text, &back), StoredUserError::kNone);
  // The absent fields must come back as the defaults that plain still has.
  ExpectSameRecord(back.record, plain);
  EXPECT_TRUE(back.providers.empty());
}

// Each kind of damage must give its own error and leave the output alone. kDecode means that the
// text could not be turned into bytes; kVerify means that the bytes came out but form no valid
// record.
TEST(StoredUserTest, RejectsDamagedText) {
  const std::string good = EncodeStoredUser(FullRecord(), {{"p", "", "", "", "password", ""}});
  struct Case {
    const char* name;
    std::string text;
    StoredUserError error;
  };
  const Case cases[] = {
      {"empty", "", StoredUserError::kDecode},
      {"no prefix", good.substr(1), StoredUserError::kDecode},
      {"bad base64", "#@@@@", StoredUserError::kDecode},
      {"four bytes", "#" + Base64Encode(std::string(4, '\0'), false, false), StoredUserError::kVerify},
      {"not a record", "#" + Base64Encode(std::string(64, '\x7f'), false, false),
       StoredUserError::kVerify},
      {"truncated", "#" + Base64Encode([&] {
                      // Cuts the decoded bytes in half and encodes them again. The text is then
                      // well formed, and only the record inside is broken; cutting the text itself
                      // could fail one step earlier.
                      std::string bytes;
                      DecodeStoredValue(good, &bytes);
                      return bytes.substr(0, bytes.size() / 2);
                    }(), false, false),
       StoredUserError::kVerify},
      {"too long", "#" + std::string(kMaxStoredUserText, 'A'), StoredUserError::kDecode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredUser out;
    // A marker that a failed decode must not overwrite, so callers never see a half-filled user.
    out.record.uid = "untouched";
    EXPECT_EQ(DecodeStoredUser(c.text, &out), c.error);
    EXPECT_EQ(out.record.uid, "untouched");
  }
}

// Collects log lines from every thread.
class LogCapture {
 public:
  // The callback gets a bare pointer to this object, so it has to stay in place until the
  // destructor unregisters it.
  LogCapture() { LogSetCallback(&LogCapture::Sink, this); }
  ~LogCapture() { LogSetCallback(nullptr, nullptr); }
  // Looks for a line equal to text at exactly this level; a line that merely contains the text
  // does not count.
  bool Contains(LogLevel level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [l, t] : lines_) {
      if (l == level && t == text) return true;
    }
    return false;
  }

 private:
  // Static because the log takes a plain function pointer; the object comes back through data. The
  // message is copied into the list, so it does not depend on the caller's buffer afterwards.
  static void Sink(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(level, message);
  }
  std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

// Records the user as the first auth-state notification sees it.
class FirstNotification : public testing::CountingListener<AuthStateListener> {
 public:
  // Copies the record only while the count is still 0, so later notifications cannot overwrite it.
  // Count comes last: once AwaitCalls(1) returns, the record has been filled in.
  void OnAuthStateChanged(Auth* auth) override {
    AuthData* data = auth->auth_data();
    PlainLock lock(data->user_mutex);
    if (calls() == 0 && data->user_record != nullptr) record = *data->user_record;
    Count();
  }
  UserRecord record;
};

// Runs an emulator and starts from an empty user store, but leaves creating the Auth to each test,
// because most of them start it more than once.
class UserPersistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The emulator comes first, as its port is known only once it runs. The environment has to be
    // set before any Auth is created by a test.
    ASSERT_TRUE(emulator_.Start()) << emulator_.error();
    testing::DeleteStoredUsers();
    use_emulator_.emplace("USE_AUTH_EMULATOR", "1");
    emulator_port_.emplace("AUTH_EMULATOR_PORT", std::to_string(emulator_.port()).c_str());
  }
  void TearDown() override {
    // The Auth goes first, so it can neither store a user after the wipe nor need the emulator
    // once that has stopped. The environment is then restored in reverse order.
    StopAuth();
    testing::DeleteStoredUsers();
    emulator_port_.reset();
    use_emulator_.reset();
    emulator_.Stop();
  }

  // Creates the app and its Auth; the stored user (if any) is being loaded.
  Auth* StartAuth(const AppOptions& options = TestOptions()) {
    // App::Create runs before reset frees the previous app, so StopAuth has to be called before a
    // restart; otherwise two apps of the same name would exist for a moment.
    app_.reset(App::Create(options, kAppName));
    auth_ = Auth::GetAuth(app_.get());
    return auth_;
  }
  void StopAuth() {
    // The Auth is deleted before the app it was made from. A second call does nothing, which
    // TearDown relies on when a test has already stopped the Auth.
    delete auth_;
    auth_ = nullptr;
    app_.reset();
  }

  // The stored text once every storage request queued so far has run (the storage
  // worker runs requests in order), or nullopt when nothing is stored.
  static std::optional<std::string> StoredText(const char* store_id = kStoreId) {
    // A separate manager reads the same store, so the answer shows what was really stored and not
    // what the Auth holds in memory.
    UserSecureManager probe("auth", store_id);
    Future<std::string> loaded = probe.LoadUserData(kAppName);
    EXPECT_TRUE(Await(loaded));
    // Every load error counts as nothing stored, not just a missing record.
    if (loaded.error() != 0) return std::nullopt;
    return *loaded.result();
  }

  // Returns a copy taken under the lock, so the caller can compare it later, even after the Auth
  // is gone. With nobody signed in it is an empty record.
  UserRecord CurrentRecord() {
    AuthData* data = auth_->auth_data();
    PlainLock lock(data->user_mutex);
    return data->user_record != nullptr ? *data->user_record : UserRecord();
  }
  std::vector<UserInfoFields> CurrentProviders() {
    PlainLock lock(auth_->auth_data()->user_mutex);
    std::vector<UserInfoFields> out;
    for (const auto& entry : auth_->auth_data()->provider_entries) out.push_back(entry->fields());
    return out;
  }

  // Also signs the new account in, which is what causes a save. Returns an empty string when there
  // is no result.
  std::string CreateUser(const std::string& email) {
    Future<AuthResult> created = auth_->CreateUserWithEmailAndPassword(email.c_str(), "secret-pw");
    EXPECT_TRUE(Await(created));
    EXPECT_EQ(created.error(), 0) << created.error_message();
    return created.result() != nullptr ? created.result()->user.uid() : "";
  }

  nimbus::testing::TempWorkingDirectory cwd_;
  velmora::testing::EmulatorClient emulator_;
  std::optional<velmora::testing::ScopedEnv> use_emulator_;
  std::optional<velmora::testing::ScopedEnv> emulator_port_;
  std::unique_ptr<App> app_;
  // Owned by the fixture as a raw pointer; StopAuth deletes it.
  Auth* auth_ = nullptr;
};

TEST_F(UserPersistTest, SignedInUserIsRestoredAfterRestart) {
  StartAuth();
  // CurrentUser waits for the start-up load, so the account below is created only after that load
  // has finished.
  ASSERT_FALSE(auth_->CurrentUser().is_valid());
  const std::string uid = CreateUser("keep@example.com");
  ASSERT_FALSE(uid.empty());
  // Besides checking the record, this waits until the queued save has run, so the restart finds
  // it.
  ASSERT_TRUE(StoredText().has_value());
  // Copied before StopAuth, which leaves no Auth to read from.
  const UserRecord before = CurrentRecord();
  const std::vector<UserInfoFields> providers = CurrentProviders();
  ASSERT_FALSE(providers.empty());
  StopAuth();

  const std::size_t refreshes = emulator_.RequestCount("token");
  StartAuth();
  const User user = auth_->CurrentUser();
  ASSERT_TRUE(user.is_valid());
  EXPECT_EQ(user.uid(), uid);
  ExpectSameRecord(CurrentRecord(), before);
  EXPECT_TRUE(SameProviders(CurrentProviders(), providers));
  EXPECT_EQ(emulator_.RequestCount("token"), refreshes);  // the token was still fresh
}

TEST_F(UserPersistTest, SignOutThenRestartRestoresNobody) {
  StartAuth();
  // Called only for its wait on the start-up load; the result does not matter.
  auth_->CurrentUser();
  CreateUser("leave@example.com");
  ASSERT_TRUE(StoredText().has_value());
  auth_->SignOut();
  // The probe's load runs after the deletion that the sign-out queued, so an empty answer proves
  // that the record is gone from the store.
  EXPECT_FALSE(StoredText().has_value());
  StopAuth();
  StartAuth();
  EXPECT_FALSE(auth_->CurrentUser().is_valid());
}

TEST_F(UserPersistTest, DamagedRecordIsReportedAndDeleted) {
  std::string bytes;
  ASSERT_TRUE(DecodeStoredValue(EncodeStoredUser(FullRecord(), {}), &bytes));
  // One case per failing step, each with its own warning: the first text is no base64, the second
  // is proper base64 around half a record.
  const std::pair<std::string, const char*> cases[] = {
      {"#@@@@", "Auth: Error decoding persistent user data."},
      {"#" + Base64Encode(bytes.substr(0, bytes.size() / 2), false, false),
       "Auth: Error verifying persistent user data."},
  };
  for (const auto& [text, warning] : cases) {
    SCOPED_TRACE(warning);
    {
      // Puts the damaged text where the Auth will look, and waits for the save so that the load
      // below cannot overtake it.
      UserSecureManager store("auth", kStoreId);
      ASSERT_TRUE(Await(store.SaveUserData(kAppName, text)));
    }
    // In place before the Auth starts, because the warning is logged during the load. A new
    // capture for each case keeps the first warning from satisfying the second.
    LogCapture log;
    StartAuth();
    EXPECT_FALSE(auth_->CurrentUser().is_valid());
    EXPECT_TRUE(log.Contains(kLogLevelWarning, warning));
    EXPECT_FALSE(StoredText().has_value());  // the first notification deleted it
    StopAuth();
  }
}

// A sign-in that finishes while the stored user is still loading stays signed in: the
// older stored user neither replaces it nor comes back at the next start.
TEST_F(UserPersistTest, SignInDuringTheStartUpLoadIsKept) {
  StartAuth();
  auth_->CurrentUser();
  // Leaves an older user in the store for the held load to find later.
  const std::string earlier = CreateUser("earlier@example.com");
  ASSERT_TRUE(StoredText().has_value());
  StopAuth();

  std::string now;
  {
    testing::StorageGate gate;
    ASSERT_TRUE(gate.held());
    StartAuth();  // its load queues behind the gate
    Future<AuthResult> anonymous = auth_->SignInAnonymously();
    // The sign-in has to complete while the storage worker is held, so it may not depend on the
    // load.
    ASSERT_TRUE(Await(anonymous));
    ASSERT_EQ(anonymous.error(), 0) << anonymous.error_message();
    // Taken from the future. CurrentUser would wait for the load, which cannot run while the gate
    // is closed.
    now = anonymous.result()->user.uid();
  }
  ASSERT_NE(now, earlier);
  ASSERT_TRUE(StoredText().has_value());  // every storage request before it has run
  // The older record has been loaded by now and must have been dropped in favour of the newer
  // sign-in.
  EXPECT_EQ(auth_->CurrentUser().uid(), now);
  StopAuth();
  StartAuth();
  // After a second start the user comes from the store alone, so the anonymous user must have
  // replaced the older record there as well.
  EXPECT_EQ(auth_->CurrentUser().uid(), now);
}

// When the stored record's first chunk was last written; 0 when there is none.
std::uint64_t RecordLastWritten() {
  // Asks the Windows credential store directly, past the storage queue. Callers therefore run
  // StoredText first, so that pending saves are done.
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(L"test.pkg.velmora-local.nimbus.auth/persist-test[0]", CRED_TYPE_GENERIC, 0,
                 &credential)) {
    return 0;
  }
  // Joins the two 32-bit halves of the FILETIME. The cast comes before the shift, since shifting a
  // 32-bit value by 32 is undefined. A high part of 1 and a low part of 5 give 4294967301.
  const std::uint64_t written =
      (static_cast<std::uint64_t>(credential->LastWritten.dwHighDateTime) << 32) |
      credential->LastWritten.dwLowDateTime;
  // CredReadW allocated this block, so it is released here, after the time has been read from it.
  CredFree(credential);
  return written;
}

// The first notification after a restart stores the user again only when the restore
// changed it: a refreshed token is kept, the very record the store holds is not rewritten.
TEST_F(UserPersistTest, RestartRewritesTheRecordOnlyWhenTheRestoreChangedIt) {
  struct Case {
    const char* email;
    std::chrono::seconds lifetime;  // of the token stored before the restart
    bool rewritten;
  };
  // A token counts as stale from 300 s before its expiry. One that lives 3600 s is well clear of
  // that, while one of 120 s is stale from the start and has to be refreshed during the restore.
  const Case cases[] = {
      {"fresh@example.com", std::chrono::seconds(3600), false},
      {"stale@example.com", std::chrono::seconds(120), true},  // within the refresh margin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    // Set before the account is created, because its token gets the lifetime in force at that
    // moment.
    emulator_.SetTokenLifetime(c.lifetime);
    StartAuth();
    auth_->CurrentUser();
    CreateUser(c.email);
    const std::optional<std::string> before = StoredText();
    ASSERT_TRUE(before.has_value());
    const std::uint64_t written = RecordLastWritten();
    ASSERT_NE(written, 0u);
    StopAuth();

    // Back to an hour before the restart, so that a refreshed token is fresh and the start at the
    // end of the case has no reason to refresh again.
    emulator_.SetTokenLifetime(std::chrono::seconds(3600));
    StartAuth();
    // The first notification has run its save (or skipped it) when this returns.
    ASSERT_TRUE(auth_->CurrentUser().is_valid());
    const std::optional<std::string> after = StoredText();
    ASSERT_TRUE(after.has_value());
    if (c.rewritten) {
      EXPECT_NE(*after, *before);
      EXPECT_NE(RecordLastWritten(), written);
    } else {
      EXPECT_EQ(*after, *before);
      // Equal text alone would not rule out a save of the same content; the unchanged write time
      // does.
      EXPECT_EQ(RecordLastWritten(), written);
    }
    // Either way the next start restores the same user.
    const std::string uid = auth_->CurrentUser().uid();
    StopAuth();
    StartAuth();
    EXPECT_EQ(auth_->CurrentUser().uid(), uid);
    StopAuth();
  }
}

// (An app cannot be created without a project id, so only the package can be empty.)
TEST_F(UserPersistTest, EmptyPackageStoresUnderTheProjectId) {
  AppOptions options = TestOptions();
  options.set_package_name("");
  StartAuth(options);
  auth_->CurrentUser();
  CreateUser("package@example.com");
  // With no package the store id is the project id alone, without a leading dot.
  EXPECT_TRUE(StoredText("velmora-local").has_value());
  PCREDENTIALW credential = nullptr;
  // Reads the entry by its full name as well, which pins the name itself; a probe that built a
  // wrong name in the same way as the Auth would still find the record.
  ASSERT_TRUE(
      CredReadW(L"velmora-local.nimbus.auth/persist-test[0]", CRED_TYPE_GENERIC, 0, &credential));
  CredFree(credential);
}

// Run by RestartInAnotherProcess only: signs in and records what it stored.
TEST(UserPersistChild, SignInForParent) {
  // Uses no fixture on purpose: UserPersistTest would wipe the store in its TearDown, and the
  // parent could not find the user.
  const char* output = std::getenv(kChildOutputEnv);
  if (output == nullptr) GTEST_SKIP() << "runs as the child of RestartInAnotherProcess";
  std::unique_ptr<App> app(App::Create(TestOptions(), kAppName));
  Auth* auth = Auth::GetAuth(app.get());
  ASSERT_FALSE(auth->CurrentUser().is_valid());
  Future<AuthResult> created = auth->CreateUserWithEmailAndPassword("child@example.com", "secret-pw");
  ASSERT_TRUE(Await(created));
  ASSERT_EQ(created.error(), 0) << created.error_message();
  {
    UserSecureManager probe("auth", kStoreId);  // waits for the save queued before it
    ASSERT_TRUE(Await(probe.LoadUserData(kAppName)));
  }
  // Copied under the lock, so the file can be written without holding it.
  UserRecord record;
  {
    PlainLock lock(auth->auth_data()->user_mutex);
    record = *auth->auth_data()->user_record;
  }
  // Three lines: the uid, the expiry and the three flags as digits without spaces, for example
  // 101. The parent reads them in this order, so both sides have to change together.
  std::ofstream(output) << record.uid << "\n" << record.expiration_time << "\n"
                        << record.is_anonymous << record.is_email_verified << record.has_password
                        << "\n";
  // Deleted by hand before the app, which the unique_ptr frees at the end of the test.
  delete auth;
}

TEST_F(UserPersistTest, RestartInAnotherProcess) {
  // The child's token expires within the refresh margin.
  emulator_.SetTokenLifetime(std::chrono::seconds(120));
  const std::string output = cwd_.path() + "/child-output";
  // The filter has to match the child test's name exactly. The child gets the output path and a
  // data folder inside this test's directory through its environment.
  auto child = velmora::testing::ChildProcess::Start(
      "UserPersistChild.SignInForParent",
      {std::string(kChildOutputEnv) + "=" + output, "XDG_DATA_HOME=" + cwd_.path()});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->Wait(), 0);
  std::ifstream in(output);
  std::string uid, flags;
  std::int64_t child_expiration = 0;
  in >> uid >> child_expiration >> flags;
  // A child that skipped or ran no test can also exit with 0, so the uid in the file is the proof
  // that it really signed in.
  ASSERT_FALSE(uid.empty());

  emulator_.SetTokenLifetime(std::chrono::seconds(3600));
  const std::size_t refreshes = emulator_.RequestCount("token");
  FirstNotification first;
  // Added right after the start, so that the listener sees the very first notification and can
  // keep the record as it was then.
  StartAuth()->AddAuthStateListener(&first);
  const User user = auth_->CurrentUser();
  ASSERT_TRUE(first.AwaitCalls(1));
  ASSERT_TRUE(user.is_valid());
  EXPECT_EQ(user.uid(), uid);
  EXPECT_EQ(first.record.uid, uid);
  const UserRecord& r = first.record;
  // std::to_string turns each bool into 0 or 1, which gives the same digits as the child's stream
  // output.
  EXPECT_EQ(std::to_string(r.is_anonymous) + std::to_string(r.is_email_verified) +
                std::to_string(r.has_password),
            flags);
  // Refreshed before anyone was told.
  EXPECT_GT(emulator_.RequestCount("token"), refreshes);
  // This is the expiry as the first notification saw it. The child's token had 120 s to live and a
  // refreshed one has 3600 s, so a later time means that the refresh came before the notification.
  EXPECT_GT(first.record.expiration_time, child_expiration);
  ASSERT_FALSE(CurrentProviders().empty());
  EXPECT_EQ(CurrentProviders()[0].provider_id, "password");
  // The listener is a local variable and the Auth lives on until TearDown, so it has to be removed
  // before it goes out of scope.
  auth_->RemoveAuthStateListener(&first);
}

}  // namespace
}  // namespace nimbus::auth
