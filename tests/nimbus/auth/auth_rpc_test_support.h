// Fixture for request and response tests: an app in a fresh data folder, a clean
// emulator environment, a settable emulator lookup and a capturing log sink.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nimbus/app/app.h"
#include "nimbus/auth/emulator_lookup.h"
#include "nimbus/heartbeat/heartbeat_controller.h"
#include "nimbus/log/log.h"
#include "nimbus/rest/transport_curl.h"

namespace nimbus::auth::testing {

// Collects log lines for the test (assertions are then recorded, not fatal).
class LogCapture {
 public:
  LogCapture() {
    previous_ = LogGetCallback(&previous_data_);
    previous_level_ = GetLogLevel();
    SetLogLevel(kLogLevelVerbose);
    LogSetCallback(&LogCapture::Sink, this);
  }
  ~LogCapture() {
    LogSetCallback(previous_, previous_data_);
    SetLogLevel(previous_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void Sink(LogLevel level, const char* message, void* data) {
    auto* self = static_cast<LogCapture*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(std::string(LogLevelPrefix(level)) + message);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogCallback previous_ = nullptr;
  void* previous_data_ = nullptr;
  LogLevel previous_level_ = kLogLevelInfo;
};

// Sets or clears an environment variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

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

class AuthRpcTest : public ::testing::Test {
 protected:
  static constexpr char kApiKey[] = "test-api-key";
  static constexpr char kAppId[] = "1:123:desktop:abc";

  void SetUp() override {
    char pattern[] = "/tmp/nimbus-auth-rpc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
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
