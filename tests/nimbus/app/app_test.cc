// Tests for App creation, lookup, ordering and removal, and the library registry.
#include "nimbus/app/app.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "nimbus/app/app_initializer.h"
#include "nimbus/app/cleanup_notifier.h"
#include "nimbus/heartbeat/heartbeat_controller.h"
#include "tests/nimbus/app/app_test_support.h"
#include "tests/support/log_capture.h"

namespace nimbus {
namespace {

using testing::FullOptions;
using testing::LogCapture;
using testing::TempWorkingDirectory;

// Creates apps under different names and checks what the process-wide app list, the library
// registry and the per-app services do as they come and go. App::Create hands ownership to the
// caller, so each test keeps its apps in unique_ptrs, and deleting an app is what takes it off the
// list. Deletion also runs the app's cleanup notifier and the enabled initializers' hooks, and
// deleting the last app drops the registered libraries. Because this state is shared, an app left
// alive would disturb later tests.
constexpr char kDefaultAgent[] =
    "nimbus-cpp/12.7.0 nimbus-cpp-arch/x86_64 nimbus-cpp-buildsrc/github_action_built "
    "nimbus-cpp-os/windows nimbus-cpp-stl/MD";

// TearDown runs after the locals of the test body are gone, so an app still listed then was
// leaked. cwd_ is destroyed later still, which keeps the folder in place while apps exist.
class AppTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(App::GetApps().empty()) << "a test leaked an app"; }
  TempWorkingDirectory cwd_;
};

TEST_F(AppTest, CreateLookupDuplicateAndDelete) {
  LogCapture capture;
  std::unique_ptr<App> app(App::Create(FullOptions()));
  ASSERT_NE(app, nullptr);
  EXPECT_STREQ(app->name(), kDefaultAppName);
  EXPECT_EQ(app->options(), FullOptions());
  EXPECT_EQ(App::GetInstance(), app.get());
  EXPECT_EQ(App::GetInstance(kDefaultAppName), app.get());
  ASSERT_NE(app->GetHeartbeatController(), nullptr);
  // The file name joins the package name without its dot and the app name: "my.pkg" and
  // "__NIMAPP_DEFAULT" give "mypkg__NIMAPP_DEFAULT".
  EXPECT_EQ(app->GetHeartbeatController()->storage().path(),
            cwd_.path() + "/nimbus-heartbeat/heartbeats-mypkg__NIMAPP_DEFAULT");
  EXPECT_TRUE(capture.Contains(kLogLevelDebug,
                               "Creating Nimbus App __NIMAPP_DEFAULT for Nimbus C++ 12.7.0"));

  AppOptions other = FullOptions();
  other.set_api_key("other");
  // A second Create under a taken name returns the existing app and ignores the new options. The
  // result must not go into another unique_ptr, or the app would be deleted twice.
  EXPECT_EQ(App::Create(other), app.get());
  EXPECT_EQ(app->options().api_key(), "key");
  EXPECT_EQ(capture.Count(kLogLevelError,
                          "App __NIMAPP_DEFAULT already created, options will not be applied."),
            1);

  app.reset();
  EXPECT_EQ(App::GetInstance(), nullptr);
  EXPECT_EQ(App::GetInstance(kDefaultAppName), nullptr);
}

TEST_F(AppTest, GetAppsOrder) {
  std::unique_ptr<App> b(App::Create(FullOptions(), "b"));
  std::unique_ptr<App> d(App::Create(FullOptions()));
  std::unique_ptr<App> a(App::Create(FullOptions(), "a"));
  // Created as b, default, a, but listed with the named apps in name order and the default app
  // last. Plain byte order would put "__NIMAPP_DEFAULT" first, since '_' (0x5F) sorts before 'a'
  // (0x61).
  EXPECT_EQ(App::GetApps(), (std::vector<App*>{a.get(), b.get(), d.get()}));
  b.reset();
  EXPECT_EQ(App::GetApps(), (std::vector<App*>{a.get(), d.get()}));
}

TEST_F(AppTest, MissingRequiredOptionsComeFromTheFileOrFail) {
  cwd_.Write("nimbus-services.json", testing::ConfigJson());
  AppOptions options = FullOptions();
  options.set_project_id("");
  std::unique_ptr<App> app(App::Create(options, "filled"));
  ASSERT_NE(app, nullptr);
  // Only the gap is filled from the file; the key and package name keep the caller's values
  // although the file has others.
  EXPECT_EQ(app->options().project_id(), "file-project");
  EXPECT_EQ(app->options().api_key(), "key");
  EXPECT_EQ(app->options().package_name(), "my.pkg");
  app.reset();

  std::filesystem::remove(cwd_.path() + "/nimbus-services.json");
  LogCapture capture;
  // The caller's options still lack the project id, because the first Create filled in the app's
  // own options. With the file gone, creation fails and must leave no entry under the name.
  EXPECT_EQ(App::Create(options, "incomplete"), nullptr);
  EXPECT_EQ(App::GetInstance("incomplete"), nullptr);
  EXPECT_TRUE(capture.Contains(kLogLevelError,
                               "App ID, API key, and Project ID must be specified in App options."));
}

TEST_F(AppTest, CreateFromConfigFile) {
  // Without a file there is nothing to create from. The failed attempt must not occupy the default
  // name, which the second Create needs.
  EXPECT_EQ(App::Create(), nullptr);
  cwd_.Write("nimbus-services-desktop.json", testing::ConfigJson());
  std::unique_ptr<App> app(App::Create());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(App::GetInstance(), app.get());
  EXPECT_EQ(app->options().tracking_id(), "UA-1");
}

TEST_F(AppTest, UserAgentAndLibraryRegistry) {
  std::unique_ptr<App> app(App::Create(FullOptions()));
  EXPECT_EQ(App::GetUserAgent(), kDefaultAgent);
  App::RegisterLibrary("tessera-nimbus-core", "3.15.2");
  // A newly registered library is added after the default entries as name/version.
  EXPECT_EQ(App::GetUserAgent(), std::string(kDefaultAgent) + " tessera-nimbus-core/3.15.2");

  LogCapture capture;
  // Registering the same name and version again is silent; only a different version warns and
  // replaces the old one.
  App::RegisterLibrary("nimbus-cpp", "12.7.0");
  EXPECT_TRUE(capture.messages().empty());
  App::RegisterLibrary("nimbus-cpp", "13.0.0");
  EXPECT_TRUE(capture.Contains(kLogLevelWarning,
                               "Library nimbus-cpp is already registered with version 12.7.0. "
                               "This will be overridden with version 13.0.0."));
  // The new version keeps its place at the front. The trailing space makes sure the whole version
  // is matched.
  EXPECT_EQ(App::GetUserAgent().rfind("nimbus-cpp/13.0.0 ", 0), 0u);

  // Deleting the last app drops the registry; the next app starts from the defaults.
  app.reset();
  // The separate reset before this line matters: reset(App::Create(...)) creates the new app
  // before it deletes the old one, so the process would never be without an app and the registry
  // would survive.
  app.reset(App::Create(FullOptions(), "again"));
  EXPECT_EQ(App::GetUserAgent(), kDefaultAgent);
}

TEST_F(AppTest, HeartbeatIsLoggedOnCreate) {
  std::unique_ptr<App> app(App::Create(FullOptions(), "beat"));
  auto controller = app->GetHeartbeatController();
  // Creation logs the heartbeat in the background, so the file is read only once that work is
  // done.
  controller->WaitForIdleForTesting();
  heartbeat::StoredHeartbeats stored;
  ASSERT_TRUE(controller->storage().ReadHeartbeats(&stored));
  ASSERT_EQ(stored.heartbeats.size(), 1u);
  EXPECT_EQ(stored.heartbeats.begin()->first, kDefaultAgent);
  EXPECT_EQ(controller->storage().path(), cwd_.path() + "/nimbus-heartbeat/heartbeats-mypkgbeat");
  // The controller may outlive its app (a request holding it).
  app.reset();
  // The controller is held here independently of the app, so logging must still work. The wait
  // after it lets the write finish before the fixture removes the folder.
  controller->LogHeartbeat();
  controller->WaitForIdleForTesting();
}

TEST_F(AppTest, ConcurrentCreateLookupAndDelete) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread has its
    // own app name, so Create never hands it an app that another thread owns and deletes.
    threads.emplace_back([t] {
      const std::string name = "thread-" + std::to_string(t);
      for (int round = 0; round < 5; ++round) {
        std::unique_ptr<App> app(App::Create(FullOptions(), name.c_str()));
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(App::GetInstance(name.c_str()), app.get());
        EXPECT_FALSE(App::GetUserAgent().empty());
        // The thread's own app is still alive here, so the list cannot be empty whatever the other
        // threads do.
        EXPECT_FALSE(App::GetApps().empty());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The cleanup callbacks capture nothing and report through these globals. Each one stores the next
// value of g_cleanup_order, so the stored numbers give the order of the calls.
int g_cleanup_order = 0;
int g_first_cleaned = 0;
int g_second_cleaned = 0;

TEST_F(AppTest, DeletingAnAppRunsItsCleanupNotifier) {
  std::unique_ptr<App> app(App::Create(FullOptions(), "owner"));
  CleanupNotifier* notifier = CleanupNotifier::FindByOwner(app.get());
  ASSERT_NE(notifier, nullptr);
  g_cleanup_order = g_first_cleaned = g_second_cleaned = 0;
  int objects[2];
  // The higher address is registered first, so cleaning in registration order would fail the
  // checks below.
  notifier->RegisterObject(&objects[1], [](void*) { g_second_cleaned = ++g_cleanup_order; });
  notifier->RegisterObject(&objects[0], [](void*) { g_first_cleaned = ++g_cleanup_order; });
  // reset() clears the pointer, so the address is saved first. Afterwards it serves only as a
  // lookup key and is not dereferenced.
  void* owner = app.get();
  app.reset();
  EXPECT_EQ(g_first_cleaned, 1);  // lowest address first
  EXPECT_EQ(g_second_cleaned, 2);
  EXPECT_EQ(CleanupNotifier::FindByOwner(owner), nullptr);
}

int AppCreatedHook(App*) { return 42; }
int g_destroyed_calls = 0;
void AppDestroyedHook(App*) { ++g_destroyed_calls; }

TEST_F(AppTest, EnabledInitializersSeeCreationAndRemoval) {
  LogCapture capture;
  // A static is built once per process, so repeating the test does not register the module again.
  static AppInitializer initializer("zz-test-module", AppCreatedHook, AppDestroyedHook);
  // The second registration is dropped with its null hooks; the 42 found in init_results further
  // down comes from the first.
  AppInitializer duplicate("zz-test-module", nullptr, nullptr);
  EXPECT_TRUE(capture.Contains(kLogLevelWarning,
                               "zz-test-module is already registered for callbacks on app "
                               "initialization,  ignoring."));
  EXPECT_FALSE(AppInitializer::SetEnabled("no-such-module", true));
  EXPECT_TRUE(capture.Contains(kLogLevelError,
                               "App initializer no-such-module not found, failed to enable."));

  // A registered module starts out disabled, so this app gets no result from it.
  std::unique_ptr<App> disabled(App::Create(FullOptions(), "disabled"));
  EXPECT_TRUE(disabled->init_results().empty());

  ASSERT_TRUE(AppInitializer::SetEnabled("zz-test-module", true));
  g_destroyed_calls = 0;
  std::unique_ptr<App> enabled(App::Create(FullOptions(), "enabled"));
  EXPECT_EQ(enabled->init_results(), (std::map<std::string, int>{{"zz-test-module", 42}}));
  enabled.reset();
  EXPECT_EQ(g_destroyed_calls, 1);
  // Switching the modules off before the last deletion keeps the count at 1, and later tests run
  // without the hook.
  AppInitializer::SetEnabledAll(false);
  disabled.reset();
  EXPECT_EQ(g_destroyed_calls, 1);
}

}  // namespace
}  // namespace nimbus
