// Tests of PluginRegistrar, PluginRegistrarWindows and PluginRegistrarManager at engine start and end.
#include "embedding/plugin_registrar_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "embedding/plugin_registrar_windows.h"
#include "tests/embedding/engine_test_util.h"
#include "tessera_driver.h"

namespace tessera {
namespace {

using tessera_driver::ReplyStatus;

// Installs a handler on its registrar's messenger and removes it on destruction,
// which needs the messenger to still exist.
class ChannelPlugin : public Plugin {
 public:
  // The handler answers straight away with an empty reply, so a send on the channel comes back as
  // replied while the plugin lives. The log is held by pointer and written in the destructor, so
  // it must outlive the plugin.
  ChannelPlugin(BinaryMessenger* messenger, std::string channel, std::vector<std::string>* log)
      : messenger_(messenger), channel_(std::move(channel)), log_(log) {
    messenger_->SetMessageHandler(channel_, [](const uint8_t*, size_t, BinaryReply reply) { reply(nullptr, 0); });
  }
  ~ChannelPlugin() override {
    messenger_->SetMessageHandler(channel_, nullptr);
    log_->push_back("destroyed " + channel_);
  }

 private:
  BinaryMessenger* messenger_;
  std::string channel_;
  std::vector<std::string>* log_;
};

class PluginRegistrarManagerTest : public testing_util::EngineTest {
 protected:
  // Fetches the desktop handle anew on each call and passes it to the manager, so two calls with
  // one name test both that the engine returns a stable handle and that the manager maps it to one
  // object.
  PluginRegistrarWindows* Registrar(const std::string& plugin) {
    return PluginRegistrarManager::GetInstance()->GetRegistrar(
        controller()->engine()->GetRegistrarForPlugin(plugin));
  }
};

TEST_F(PluginRegistrarManagerTest, SameHandleGivesTheSameRegistrar) {
  PluginRegistrarWindows* first = Registrar("A");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Registrar("A"), first);
  EXPECT_NE(Registrar("B"), first);
}

TEST_F(PluginRegistrarManagerTest, NullHandleGivesNoRegistrar) {
  EXPECT_EQ(PluginRegistrarManager::GetInstance()->GetRegistrar(nullptr), nullptr);
}

// Comparing the native windows, not the view pointers, shows that the registrar's view and the
// controller's view stand for the same window.
TEST_F(PluginRegistrarManagerTest, RegistrarOffersMessengerTexturesAndView) {
  PluginRegistrarWindows* registrar = Registrar("A");
  EXPECT_NE(registrar->messenger(), nullptr);
  EXPECT_NE(registrar->texture_registrar(), nullptr);
  ASSERT_NE(registrar->GetView(), nullptr);
  EXPECT_EQ(registrar->GetView()->GetNativeWindow(), controller()->view()->GetNativeWindow());
}

// The reply proves the handler was installed through the registrar's messenger. The log entry then
// shows that ending the engine destroys the plugin the registrar owns, with no call to
// ClearPlugins.
TEST_F(PluginRegistrarManagerTest, PluginChannelsWorkThroughTheRegistrarMessenger) {
  std::vector<std::string> log;
  PluginRegistrarWindows* registrar = Registrar("A");
  registrar->AddPlugin(std::make_unique<ChannelPlugin>(registrar->messenger(), "a.ch", &log));
  EXPECT_EQ(tessera_driver::Send("a.ch", {}).status(), ReplyStatus::kReplied);
  DestroyController();  // while `log` still exists
  EXPECT_EQ(log, std::vector<std::string>{"destroyed a.ch"});
}

TEST_F(PluginRegistrarManagerTest, EngineEndDestroysPluginsBeforeTheirMessenger) {
  std::vector<std::string> log;
  for (const char* name : {"A", "B"}) {
    PluginRegistrarWindows* registrar = Registrar(name);
    registrar->AddPlugin(std::make_unique<ChannelPlugin>(registrar->messenger(), std::string(name) + ".one", &log));
    registrar->AddPlugin(std::make_unique<ChannelPlugin>(registrar->messenger(), std::string(name) + ".two", &log));
  }
  // Shows that a handler was really registered before the teardown; without this the log could
  // fill up even if no channel had been set.
  ASSERT_TRUE(tessera_driver::LastSetCallback("A.one")->has_callback);
  DestroyController();
  // Each plugin removed its handler while its messenger still existed (ASan
  // would flag the use otherwise), and every registrar was destroyed.
  EXPECT_EQ(log.size(), 4u);
  // Two registrars, one for each name, however many plugins each of them held.
  EXPECT_EQ(tessera_driver::GetCounters().registrars_destroyed, 2);
}

// The controller stays alive here, so the log entry comes from ClearPlugins itself and not from
// the engine ending. The later send finds no handler because the plugin's destructor removed it.
TEST_F(PluginRegistrarManagerTest, ClearPluginsDestroysThemAtOnce) {
  std::vector<std::string> log;
  PluginRegistrarWindows* registrar = Registrar("A");
  registrar->AddPlugin(std::make_unique<ChannelPlugin>(registrar->messenger(), "a.ch", &log));
  registrar->ClearPlugins();
  EXPECT_EQ(log, std::vector<std::string>{"destroyed a.ch"});
  EXPECT_EQ(tessera_driver::Send("a.ch", {}).status(), ReplyStatus::kNoHandler);
}

// Uses no fixture, since the fixture would bring a controller with a view, so it has to reset the
// driver itself.
TEST(PluginRegistrarTest, RegistrarWithoutViewHasNone) {
  tessera_driver::Reset();
  // An engine that no view controller has taken over has no view yet.
  TesseraEngine engine(TesseraProject(L"data"));
  // Declared after the engine and so destroyed before it, while the handle it was built from still
  // belongs to a live engine.
  PluginRegistrarWindows registrar(engine.GetRegistrarForPlugin("A"));
  EXPECT_EQ(registrar.GetView(), nullptr);
  EXPECT_NE(registrar.messenger(), nullptr);
}

}  // namespace
}  // namespace tessera
