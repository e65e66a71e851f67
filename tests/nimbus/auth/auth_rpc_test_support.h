// Fixture for request and response tests: an app in a fresh data folder, a clean
// emulator environment, a settable emulator lookup and a capturing log sink.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nimbus/app/app.h"
#include "nimbus/auth/rpc/emulator_lookup.h"
#include "nimbus/heartbeat/heartbeat_controller.h"
#include "nimbus/log/log.h"
#include "nimbus/rest/transport_curl.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
// Last: on Windows it brings windows.h, which must follow curl's winsock2.h.
#include "win32_test_hooks.h"

namespace nimbus::auth::testing {

using nimbus::testing::LogCapture;

using velmora::testing::ScopedEnv;

// The address the installed lookup answers (as an Auth with UseEmulator would).
inline std::mutex& EmulatorMutex() {
  static std::mutex mutex;
  return mutex;
}
inline std::string& EmulatorAddressForTest() {
  static std::string address;
  return address;
}
inline std::string TestLookup(App*) {
  std::lock_guard<std::mutex> lock(EmulatorMutex());
  return EmulatorAddressForTest();
}
inline void SetTestEmulator(const std::string& address) {
  std::lock_guard<std::mutex> lock(EmulatorMutex());
  EmulatorAddressForTest() = address;
}

// The body the request parser renders for these fields (JSON texts, schema order).
inline std::string Json(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string json = "{\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    json += "  \"" + fields[i].first + "\": " + fields[i].second;
    json += i + 1 < fields.size() ? ",\n" : "\n";
  }
  return json + "}\n";
}
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Performs `request` into `response` on a transport of its own; blocks until the transfer
// completed or failed. Needs the transport initialised (AuthRpcTest does).
inline void PerformOnce(rest::Request& request, rest::Response& response) {
  rest::TransportCurl transport;
  transport.Perform(request, response);
}

class AuthRpcTest : public ::testing::Test {
 protected:
  static constexpr char kApiKey[] = "test-api-key";
  static constexpr char kAppId[] = "1:123:desktop:abc";

  void SetUp() override {
    folder_ = velmora::testing::MakeTempDir("nimbus-auth-rpc");
    ASSERT_FALSE(folder_.empty());
    win32_stub::SetLocalAppDataFolderForTesting(std::filesystem::path(folder_).wstring().c_str());
    AppOptions options;
    options.set_package_name("auth.rpc.test");
    options.set_api_key(kApiKey);
    options.set_app_id(kAppId);
    options.set_project_id("auth-rpc-project");
    static std::atomic<int> counter{0};
    const std::string name = "auth-rpc-" + std::to_string(counter++);
    app_ = App::Create(options, name.c_str());
    ASSERT_NE(app_, nullptr);
    // Hand out the heartbeat logged at creation so that requests carry no heartbeat
    // headers unless a test asks for them.
    heartbeat_ = app_->GetHeartbeatController();
    ASSERT_NE(heartbeat_, nullptr);
    heartbeat_->SetFlushWaitForTesting(60000);
    heartbeat_->WaitForIdleForTesting();
    if (!keep_heartbeat_) {
      heartbeat_->SetClockForTesting([] { return std::int64_t{1700000000}; });
      (void)heartbeat_->GetAndResetStoredHeartbeats();
    }
    SetEmulatorAddressLookup(&TestLookup);
    SetTestEmulator("");
    rest::InitTransportCurl();
  }

  void TearDown() override {
    rest::CleanupTransportCurl();
    SetEmulatorAddressLookup(nullptr);
    SetTestEmulator("");
    heartbeat_.reset();
    delete app_;
    win32_stub::SetLocalAppDataFolderForTesting(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  LogCapture log_;
  ScopedEnv use_emulator_{"USE_AUTH_EMULATOR", nullptr};
  ScopedEnv emulator_port_{"AUTH_EMULATOR_PORT", nullptr};
  bool keep_heartbeat_ = false;
  std::string folder_;
  App* app_ = nullptr;
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_;
};

}  // namespace nimbus::auth::testing
