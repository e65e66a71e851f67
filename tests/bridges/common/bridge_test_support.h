// Bridge test helpers: wire bytes of the standard codec, a raw send through the engine
// stand-in, and a fixture that puts one plugin on a fresh engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "embedding/tessera_project.h"
#include "embedding/tessera_view_controller.h"
#include "nimbus/app/app.h"
#include "tessera_driver.h"
#include "tests/nimbus/app/app_test_support.h"

namespace velmora::testing {

using Bytes = std::vector<uint8_t>;

// A short string (under 254 bytes) as the standard codec writes it.
inline Bytes Str(const std::string& s) {
  Bytes out(s.size() + 2);
  out[0] = 0x07;
  out[1] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 2);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Sends raw bytes from the UI side, blocks for the reply and returns it; a missing or
// repeated reply fails the test.
inline Bytes SendBytes(const std::string& channel, const Bytes& bytes) {
  tessera_driver::Call call = tessera_driver::Send(channel, bytes);
  EXPECT_EQ(call.Wait(), tessera_driver::ReplyStatus::kReplied) << channel;
  EXPECT_EQ(call.responses(), 1) << channel;
  return call.reply();
}

// A fresh engine stand-in in a temporary working folder with one plugin registered.
// TearDown drops the engine, then deletes every app the test left behind.
class BridgeEngineTest : public ::testing::Test {
 protected:
  using RegisterFunction = void (*)(TesseraDesktopPluginRegistrarRef);

  BridgeEngineTest(const char* plugin_name, RegisterFunction register_plugin)
      : plugin_name_(plugin_name), register_plugin_(register_plugin) {}

  void SetUp() override {
    tessera_driver::Reset();
    controller_ = std::make_unique<tessera::TesseraViewController>(800, 600, tessera::TesseraProject(L"data"));
    register_plugin_(controller_->engine()->GetRegistrarForPlugin(plugin_name_));
  }
  void TearDown() override {
    controller_.reset();
    for (nimbus::App* app : nimbus::App::GetApps()) delete app;
  }

  nimbus::testing::TempWorkingDirectory cwd_;
  std::unique_ptr<tessera::TesseraViewController> controller_;

 private:
  const char* plugin_name_;
  RegisterFunction register_plugin_;
};

}  // namespace velmora::testing
