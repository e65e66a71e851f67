// Auth bridge test fixture: an app pointed at the identity emulator, the
// plugin on a fresh engine, and helpers that call and listen as the UI side does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridges/auth/auth_bridge_nimbus_app.h"
#include "bridges/auth/auth_codec_serializers.h"
#include "bridges/auth/credential_messages.h"
#include "bridges/auth/nimbus_auth_plugin_c_api.h"
#include "embedding/standard_message_codec.h"
#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/state/auth_data.h"
#include "tessera_driver.h"
#include "tests/bridges/common/bridge_test_support.h"
#include "tests/nimbus/auth/stored_users.h"
#include "tests/support/emulator_client.h"

namespace nimbus_auth_windows::testing {

using tessera::CustomEncodableValue;
using tessera::EncodableList;
using tessera::EncodableMap;
using tessera::EncodableValue;

inline const std::string kHost = "dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthHostApi.";
inline const std::string kUser = "dev.tessera.bridge.nimbus_auth_platform_interface.NimbusAuthUserHostApi.";

template <typename T>
EncodableValue Custom(const T& record) {
  return EncodableValue(CustomEncodableValue(record));
}
inline EncodableValue App(const std::string& name) { return Custom(AuthBridgeNimbusApp(name)); }
inline EncodableValue List(EncodableList items) { return EncodableValue(std::move(items)); }
inline EncodableValue Text(const std::string& text) { return EncodableValue(text); }

// Sends a value on a host API channel, waits for the one reply and decodes it as the UI side
// would. Platform thread.
inline EncodableValue Call(const std::string& channel, const EncodableValue& message) {
  std::vector<uint8_t> reply = velmora::testing::SendBytes(channel, *AuthHostApiCodec().EncodeMessage(message));
  return *AuthUserHostApiCodec().DecodeMessage(reply.data(), reply.size());
}

inline nimbus::AppOptions TestOptions() {
  nimbus::AppOptions options;
  options.set_api_key("test-api-key");
  options.set_app_id("1:123:desktop:abc");
  options.set_project_id("velmora-local");
  return options;
}

inline velmora::emulator::Fault Delay(int milliseconds) {
  velmora::emulator::Fault fault;
  fault.kind = velmora::emulator::Fault::Kind::kDelay;
  fault.delay = std::chrono::milliseconds(milliseconds);
  return fault;
}

class AuthBridgeTest : public velmora::testing::BridgeEngineTest {
 protected:
  AuthBridgeTest() : BridgeEngineTest("NimbusAuthPlugin", NimbusAuthPluginCApiRegisterWithRegistrar) {}

  void SetUp() override {
    ASSERT_TRUE(emulator_.Start()) << emulator_.error();
    nimbus::auth::testing::DeleteStoredUsers();
    BridgeEngineTest::SetUp();
    AddApp("main");
  }

  // Replaces the base TearDown: each app's Auth goes before its app.
  void TearDown() override {
    controller_.reset();
    for (nimbus::App* app : nimbus::App::GetApps()) {
      delete nimbus::auth::Auth::FindAuth(app);
      delete app;
    }
    nimbus::auth::testing::DeleteStoredUsers();
    emulator_.Stop();
  }

  // Creates the app and points its Auth at the emulator through the channel.
  void AddApp(const std::string& name) {
    ASSERT_NE(nimbus::App::Create(TestOptions(), name.c_str()), nullptr);
    EXPECT_EQ(Call(kHost + "useEmulator", List({App(name), Text(emulator_.host()), EncodableValue(emulator_.port())})),
              List({EncodableValue()}));
    // Wait out the initial load of the stored user, so a listen's first event comes at once.
    AuthOf(name)->CurrentUser();
  }

  nimbus::auth::Auth* AuthOf(const std::string& name) {
    return nimbus::auth::Auth::FindAuth(nimbus::App::GetInstance(name.c_str()));
  }

  // The record of a one-element success reply (fails the test otherwise).
  template <typename T>
  static T Record(const EncodableValue& reply) {
    const auto& list = reply.Get<EncodableList>();
    EXPECT_EQ(list.size(), 1u) << (list.size() == 3 ? list[1].Get<std::string>() : "");
    return list.at(0).Get<CustomEncodableValue>().Get<T>();
  }

  static EncodableValue Error(const std::string& code, const EncodableValue& message) {
    return List({Text(code), message, EncodableValue()});
  }
  static std::string ErrorCode(const EncodableValue& reply) {
    const auto& list = reply.Get<EncodableList>();
    return list.size() == 3 ? list[0].Get<std::string>() : "(success)";
  }

  // Events sent on `channel` so far, decoded from their success envelopes.
  static std::vector<EncodableValue> TakeEvents(const std::string& channel, std::vector<tessera_driver::HostMessage>* all) {
    std::vector<tessera_driver::HostMessage> fresh = tessera_driver::TakeHostMessages();
    all->insert(all->end(), fresh.begin(), fresh.end());
    std::vector<EncodableValue> events;
    for (auto it = all->begin(); it != all->end();) {
      if (it->channel != channel) {
        ++it;
        continue;
      }
      EXPECT_FALSE(it->bytes.empty());
      EXPECT_EQ(it->bytes[0], 0x00) << "success envelope";
      events.push_back(*tessera::StandardMessageCodec::GetInstance().DecodeMessage(it->bytes.data() + 1,
                                                                                   it->bytes.size() - 1));
      it = all->erase(it);
    }
    return events;
  }

  // Listeners attached to the app's Auth (the client's own included).
  size_t StateListenerCount(const std::string& app) {
    nimbus::auth::AuthData* data = AuthOf(app)->auth_data();
    nimbus::PlainLock lock(data->listeners_mutex);
    return data->state_listeners.size();
  }
  size_t TokenListenerCount(const std::string& app) {
    nimbus::auth::AuthData* data = AuthOf(app)->auth_data();
    nimbus::PlainLock lock(data->listeners_mutex);
    return data->token_listeners.size();
  }

  velmora::testing::EmulatorClient emulator_;
};

}  // namespace nimbus_auth_windows::testing
