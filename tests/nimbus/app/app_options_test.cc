// Tests for config parsing, the config-file fallbacks and limits, and required defaults.
#include "nimbus/app/app_options.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/nimbus/app/app_test_support.h"
#include "tests/support/log_capture.h"

namespace nimbus {
namespace {

using testing::ConfigJson;
using testing::LogCapture;
using testing::TempWorkingDirectory;

// Feeds config texts and files to AppOptions and checks the fields read, the null results and the
// log messages. LoadFromJsonConfig parses a text directly, LoadDefault tries the desktop file and
// then nimbus-services.json, and PopulateRequiredWithDefaults uses such a file to fill gaps in
// options already set. The file tests create a TempWorkingDirectory first, so that their writes
// and lookups stay in a fresh folder. A LogCapture has to exist before the call whose messages it
// is to see.
constexpr char kMalformedPrefix[] = "Failed to parse Nimbus config: ";
// One message covers both files, whether they are absent, malformed or, as SizeLimit shows, too
// large.
constexpr char kBothMissing[] =
    "Unable to load Nimbus app options ([nimbus-services-desktop.json, nimbus-services.json] are "
    "missing or malformed)";

TEST(AppOptionsTest, ParsesEveryField) {
  LogCapture capture;
  // Without a target the loader returns a new object that the caller must delete, hence the
  // unique_ptr. With a target, as in the next test, it returns that same address and there is
  // nothing to delete.
  std::unique_ptr<AppOptions> options(AppOptions::LoadFromJsonConfig(ConfigJson().c_str()));
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->package_name(), "file.pkg");
  EXPECT_EQ(options->api_key(), "file-key");
  EXPECT_EQ(options->app_id(), "1:file:app");
  EXPECT_EQ(options->database_url(), "https://db.example");
  EXPECT_EQ(options->tracking_id(), "UA-1");
  // Two fields have other names in the JSON: the sender id is read from project_number and the
  // database URL from nimbus_url.
  EXPECT_EQ(options->messaging_sender_id(), "123456");
  EXPECT_EQ(options->storage_bucket(), "bucket.example");
  EXPECT_EQ(options->project_id(), "file-project");
  // The text also holds an unknown field, OAuth clients and a version, and none of them may cause
  // a warning.
  EXPECT_EQ(capture.CountAtLeast(kLogLevelWarning), 0);
}

TEST(AppOptionsTest, ClientSelectionAndApiKeyEntries) {
  // The first client has an app id and a key but no package name, so it is passed over for the
  // second. In the second, the empty api_key entry is skipped and k2b is taken, as the first entry
  // with a current_key; k2c is ignored.
  const char* config = R"({
    "project_info": {"project_id": "p"},
    "client": [
      {"client_info": {"mobilesdk_app_id": "first"}, "api_key": [{"current_key": "k1"}]},
      {"client_info": {"mobilesdk_app_id": "second", "native_client_info": {"package_name": "pkg2"}},
       "api_key": [{}, {"current_key": "k2b"}, {"current_key": "k2c"}]}
    ]})";
  LogCapture capture;
  AppOptions options;
  ASSERT_EQ(AppOptions::LoadFromJsonConfig(config, &options), &options);
  EXPECT_EQ(options.package_name(), "pkg2");
  EXPECT_EQ(options.app_id(), "second");
  EXPECT_EQ(options.api_key(), "k2b");
  EXPECT_EQ(options.tracking_id(), "");
  // A missing URL or bucket only warns and the load still succeeds. The project id is present, so
  // it must not be reported.
  EXPECT_TRUE(capture.Contains(kLogLevelWarning, "Database URL not set in the Nimbus config."));
  EXPECT_TRUE(capture.Contains(kLogLevelWarning, "Storage bucket not set in the Nimbus config."));
  EXPECT_FALSE(capture.Contains(kLogLevelWarning, "Project ID not set in the Nimbus config."));
}

TEST(AppOptionsTest, RejectedConfigs) {
  struct Case {
    const char* config;
    const char* error;  // exact text, or a prefix ending in ": "
  };
  // The first three texts are well-formed but lack content; a client without a package name gets
  // the same message as no client list at all. The others count as parse failures, including the
  // number 5 where project_id needs a string.
  const Case cases[] = {
      {R"({"client": [{"client_info": {"native_client_info": {"package_name": "p"}}}]})",
       "'project_info' not found in Nimbus config."},
      {R"({"project_info": {}})",
       "'client' data (oauth client ID, API key etc.) not found in Nimbus config."},
      {R"({"project_info": {}, "client": [{"client_info": {}}]})",
       "'client' data (oauth client ID, API key etc.) not found in Nimbus config."},
      {"{", kMalformedPrefix},
      {"[1, 2]", kMalformedPrefix},
      {R"({"project_info": {"project_id": 5}})", kMalformedPrefix},
      {"", kMalformedPrefix},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps a message of an earlier case from satisfying this one.
    LogCapture capture;
    EXPECT_EQ(AppOptions::LoadFromJsonConfig(c.config), nullptr) << c.config;
    bool found = false;
    for (const auto& [level, message] : capture.messages()) {
      // With start position 0, rfind can match only at the beginning, so this is a starts-with
      // test. The detail that follows kMalformedPrefix is left open.
      if (level == kLogLevelError && message.rfind(c.error, 0) == 0) found = true;
    }
    EXPECT_TRUE(found) << c.config;
  }
  EXPECT_EQ(AppOptions::LoadFromJsonConfig(nullptr), nullptr);
}

TEST(AppOptionsTest, DeeplyNestedConfigIsRejected) {
  // The 5000 opening and 5000 closing brackets balance, so the text is well-formed JSON. The call
  // has to return null instead of exhausting the stack at that depth.
  std::string deep = R"({"project_info": {}, "x": )" + std::string(5000, '[') +
                     std::string(5000, ']') + "}";
  LogCapture capture;
  EXPECT_EQ(AppOptions::LoadFromJsonConfig(deep.c_str()), nullptr);
}

TEST(AppOptionsTest, DesktopFileFirstThenFallback) {
  TempWorkingDirectory cwd;
  cwd.Write("nimbus-services.json", ConfigJson("from-services"));
  cwd.Write("nimbus-services-desktop.json", ConfigJson("from-desktop"));
  AppOptions options;
  ASSERT_NE(AppOptions::LoadDefault(&options), nullptr);
  EXPECT_EQ(options.project_id(), "from-desktop");

  // A malformed desktop file falls back, without leaking its partial fields.
  cwd.Write("nimbus-services-desktop.json",
            R"({"project_info": {"project_id": "partial", "storage_bucket": "partial-bucket"}})");
  // The desktop file now has project_info but no client, so it is refused although two of its
  // fields are readable. A new object makes any leftover "partial" value visible.
  AppOptions fallback;
  LogCapture capture;
  ASSERT_NE(AppOptions::LoadDefault(&fallback), nullptr);
  EXPECT_EQ(fallback.project_id(), "from-services");
  EXPECT_EQ(fallback.storage_bucket(), "bucket.example");

  std::filesystem::remove(cwd.path() + "/nimbus-services.json");
  // The fallback above may have logged errors of its own; clearing them ties the next check to the
  // final failure.
  capture.Clear();
  AppOptions none;
  EXPECT_EQ(AppOptions::LoadDefault(&none), nullptr);
  EXPECT_TRUE(capture.Contains(kLogLevelError, kBothMissing));
  // A failed load leaves the target equal to a default-constructed object.
  EXPECT_EQ(none, AppOptions());
  EXPECT_EQ(AppOptions::LoadDefault(nullptr), nullptr);
}

TEST(AppOptionsTest, SizeLimit) {
  TempWorkingDirectory cwd;
  const std::string config = ConfigJson();
  // Trailing spaces are legal JSON whitespace, so only the size changes. The size must not be
  // below config.size(), or the unsigned subtraction wraps around to a huge count.
  const auto padded = [&](std::size_t size) { return config + std::string(size - config.size(), ' '); };
  cwd.Write("nimbus-services.json", padded(AppOptions::kMaxConfigFileSize));
  std::unique_ptr<AppOptions> options(AppOptions::LoadDefault(nullptr));
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->project_id(), "file-project");

  // The limit is inclusive: exactly kMaxConfigFileSize bytes load, one byte more is refused.
  cwd.Write("nimbus-services.json", padded(AppOptions::kMaxConfigFileSize + 1));
  LogCapture capture;
  EXPECT_EQ(AppOptions::LoadDefault(nullptr), nullptr);
  // Rejected before parsing: no parse or content messages, only the final one.
  EXPECT_EQ(capture.messages().size(), 1u);
  EXPECT_TRUE(capture.Contains(kLogLevelError, kBothMissing));
}

TEST(AppOptionsTest, ConfigDirectory) {
  TempWorkingDirectory cwd;
  std::filesystem::create_directory(cwd.path() + "/conf");
  cwd.Write("conf/nimbus-services.json", ConfigJson("in-dir"));
  AppOptions::SetConfigDirectory(cwd.path() + "/conf");
  AppOptions options;
  // EXPECT and not ASSERT, because a failure must not leave the test before the process-wide
  // directory setting is changed back on the next line.
  EXPECT_NE(AppOptions::LoadDefault(&options), nullptr);
  AppOptions::SetConfigDirectory("");
  EXPECT_EQ(options.project_id(), "in-dir");
}

TEST(AppOptionsTest, PopulateRequiredWithDefaults) {
  TempWorkingDirectory cwd;
  cwd.Write("nimbus-services.json", ConfigJson());
  AppOptions options = testing::FullOptions();
  options.set_project_id("");
  ASSERT_TRUE(options.PopulateRequiredWithDefaults());
  EXPECT_EQ(options.project_id(), "file-project");
  // Fields already set win over the file, which holds "file-key" here.
  EXPECT_EQ(options.api_key(), "key");
  EXPECT_EQ(options.app_id(), "1:app");
  EXPECT_EQ(options.package_name(), "my.pkg");
  EXPECT_EQ(options.storage_bucket(), "");  // only the three required fields are filled

  std::filesystem::remove(cwd.path() + "/nimbus-services.json");
  LogCapture capture;
  AppOptions missing;
  // The app id and project id are still missing and no file can supply them, so two errors are
  // due: one for the failed load and one for the incomplete options.
  missing.set_api_key("key");
  EXPECT_FALSE(missing.PopulateRequiredWithDefaults());
  EXPECT_TRUE(capture.Contains(
      kLogLevelError, "Failed to load default options when attempting to populate missing fields"));
  EXPECT_TRUE(capture.Contains(kLogLevelError,
                               "App ID, API key, and Project ID must be specified in App options."));
}

}  // namespace
}  // namespace nimbus
