// Tests of the engine stand-in through its C API, with the driver playing the UI side.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tessera_desktop.h"
#include "tessera_driver.h"

namespace {

using tessera_driver::ReplyStatus;

// A running engine (taken over by a view controller), freed at the end.
class StandinTest : public ::testing::Test {
 protected:
  StandinTest() {
    tessera_driver::Reset();
    const char* argv[] = {"--flag", "x"};
    TesseraDesktopEngineProperties properties{L"a", L"i", L"s", "", 2, argv, 0, 0};
    TesseraDesktopEngineRef engine = TesseraDesktopEngineCreate(&properties);
    controller_ = TesseraDesktopViewControllerCreate(100, 50, engine);
    messenger_ = TesseraDesktopEngineGetMessenger(engine);
    engine_ = engine;
  }
  ~StandinTest() override {
    TesseraDesktopViewControllerDestroy(controller_);
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  }

  // Installs a handler that keeps the response handle in `pending_`.
  void KeepResponses(const char* channel) {
    TesseraDesktopMessengerSetCallback(
        messenger_, channel,
        [](TesseraDesktopMessengerRef, const TesseraDesktopMessage* message, void* self) {
          static_cast<StandinTest*>(self)->pending_ = message->response_handle;
        },
        this);
  }
  void Respond(const std::vector<uint8_t>& bytes) {
    TesseraDesktopMessengerLock(messenger_);
    if (TesseraDesktopMessengerIsAvailable(messenger_)) {
      TesseraDesktopMessengerSendResponse(messenger_, pending_, bytes.data(), bytes.size());
    }
    TesseraDesktopMessengerUnlock(messenger_);
  }

  TesseraDesktopEngineRef engine_ = nullptr;
  TesseraDesktopViewControllerRef controller_ = nullptr;
  TesseraDesktopMessengerRef messenger_ = nullptr;
  const TesseraDesktopMessageResponseHandle* pending_ = nullptr;
};

TEST_F(StandinTest, HandlesAreNonNullAndArgumentsAreKept) {
  EXPECT_NE(engine_, nullptr);
  EXPECT_NE(controller_, nullptr);
  EXPECT_NE(messenger_, nullptr);
  EXPECT_NE(TesseraDesktopViewGetHWND(TesseraDesktopViewControllerGetView(controller_)), nullptr);
  EXPECT_EQ(tessera_driver::EntryPointArguments(), (std::vector<std::string>{"--flag", "x"}));
  TesseraDesktopPluginRegistrarRef registrar = TesseraDesktopEngineGetPluginRegistrar(engine_, "p");
  ASSERT_NE(registrar, nullptr);
  EXPECT_EQ(TesseraDesktopPluginRegistrarGetMessenger(registrar), messenger_);
  EXPECT_EQ(TesseraDesktopPluginRegistrarGetView(registrar), TesseraDesktopViewControllerGetView(controller_));
}

TEST_F(StandinTest, MessageReachesHandlerAndEveryResponseIsCounted) {
  KeepResponses("ch");
  tessera_driver::Call call = tessera_driver::Send("ch", {1});
  ASSERT_NE(pending_, nullptr);
  EXPECT_EQ(call.status(), ReplyStatus::kPending);
  Respond({2});
  Respond({3});
  EXPECT_EQ(call.status(), ReplyStatus::kReplied);
  EXPECT_EQ(call.reply(), std::vector<uint8_t>{2});
  EXPECT_EQ(call.responses(), 2);
}

// A response to a message whose call the UI side already dropped is not taken
// for the reply to any later message, however many follow.
TEST_F(StandinTest, LateResponseToADroppedCallReachesNoOtherCall) {
  KeepResponses("ch");
  tessera_driver::Send("ch", {1});
  const TesseraDesktopMessageResponseHandle* first = pending_;
  std::vector<tessera_driver::Call> later;
  for (int i = 0; i < 200; ++i) {
    later.push_back(tessera_driver::Send("ch", {2}));
    EXPECT_NE(pending_, first);
  }
  pending_ = first;
  Respond({7});
  for (const tessera_driver::Call& call : later) {
    EXPECT_EQ(call.status(), ReplyStatus::kPending);
    EXPECT_EQ(call.responses(), 0);
  }
}

TEST_F(StandinTest, WaitReturnsWhenAWorkerResponds) {
  KeepResponses("ch");
  tessera_driver::Call call = tessera_driver::Send("ch", {});
  std::thread worker([this] { Respond({9}); });
  EXPECT_EQ(call.Wait(), ReplyStatus::kReplied);
  worker.join();
}

TEST_F(StandinTest, NoHandlerAndNoEngineAreReported) {
  EXPECT_EQ(tessera_driver::Send("nobody", {}).status(), ReplyStatus::kNoHandler);
  TesseraDesktopViewControllerDestroy(controller_);
  controller_ = nullptr;
  EXPECT_EQ(tessera_driver::Send("nobody", {}).status(), ReplyStatus::kNoEngine);
}

TEST_F(StandinTest, ShutdownResolvesPendingCallsAndKeepsReferencedMessengerAlive) {
  KeepResponses("ch");
  tessera_driver::Call call = tessera_driver::Send("ch", {});
  TesseraDesktopMessengerRef held = TesseraDesktopMessengerAddRef(messenger_);
  tessera_driver::ShutdownEngine();
  EXPECT_EQ(call.status(), ReplyStatus::kEngineGone);
  EXPECT_EQ(tessera_driver::Send("ch", {}).status(), ReplyStatus::kEngineGone);
  TesseraDesktopViewControllerDestroy(controller_);
  controller_ = nullptr;
  // Still a valid object: locking and the availability check work after the engine is freed.
  TesseraDesktopMessengerLock(held);
  EXPECT_FALSE(TesseraDesktopMessengerIsAvailable(held));
  TesseraDesktopMessengerUnlock(held);
  TesseraDesktopMessengerRelease(held);
  EXPECT_EQ(call.responses(), 0);
}

TEST_F(StandinTest, RegistrarDestructionHandlersRunAtEngineEnd) {
  static std::vector<TesseraDesktopPluginRegistrarRef> destroyed;
  destroyed.clear();
  TesseraDesktopPluginRegistrarRef a = TesseraDesktopEngineGetPluginRegistrar(engine_, "a");
  TesseraDesktopPluginRegistrarRef b = TesseraDesktopEngineGetPluginRegistrar(engine_, "b");
  for (auto* r : {a, b}) {
    TesseraDesktopPluginRegistrarSetDestructionHandler(r, [](TesseraDesktopPluginRegistrarRef registrar) {
      // The messenger still works while registrars go.
      EXPECT_TRUE(TesseraDesktopMessengerIsAvailable(TesseraDesktopPluginRegistrarGetMessenger(registrar)));
      destroyed.push_back(registrar);
    });
  }
  tessera_driver::ShutdownEngine();
  EXPECT_EQ(destroyed, (std::vector<TesseraDesktopPluginRegistrarRef>{a, b}));
  EXPECT_EQ(TesseraDesktopEngineGetPluginRegistrar(engine_, "a"), nullptr);
}

TEST_F(StandinTest, HostMessagesQueueInOrderAndStayBounded) {
  const uint8_t byte = 1;
  for (int i = 0; i < 65536 + 2; ++i) TesseraDesktopMessengerSend(messenger_, "e", &byte, 1);
  auto messages = tessera_driver::TakeHostMessages();
  ASSERT_EQ(messages.size(), 65536u);
  EXPECT_LT(messages.front().id, messages.back().id);
  EXPECT_TRUE(tessera_driver::TakeHostMessages().empty());
}

TEST_F(StandinTest, HostMessagesCanBeAwaitedFromAnotherThread) {
  std::thread sender([this] {
    const uint8_t byte = 2;
    TesseraDesktopMessengerSend(messenger_, "e", &byte, 1);
  });
  EXPECT_TRUE(tessera_driver::WaitForHostMessages(1));
  sender.join();
  EXPECT_EQ(tessera_driver::TakeHostMessages().at(0).bytes, std::vector<uint8_t>{2});
}

TEST_F(StandinTest, MethodCallBytesUseTheStandardEncoding) {
  EXPECT_EQ(tessera_driver::MethodCallBytes("listen"),
            (std::vector<uint8_t>{0x07, 0x06, 'l', 'i', 's', 't', 'e', 'n', 0x00}));
  const std::string long_name(300, 'm');
  const auto bytes = tessera_driver::MethodCallBytes(long_name, {0x01});
  ASSERT_EQ(bytes.size(), 4u + 300u + 1u);
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{0x07, 0xFE, 0x2C, 0x01}));
  EXPECT_EQ(bytes.back(), 0x01);
}

TEST_F(StandinTest, MonitorDpiDefaultsTo96) {
  auto* monitor = reinterpret_cast<HMONITOR>(0x10);
  EXPECT_EQ(TesseraDesktopGetDpiForMonitor(monitor), 96u);
  tessera_driver::SetMonitorDpi(monitor, 144);
  EXPECT_EQ(TesseraDesktopGetDpiForMonitor(monitor), 144u);
  EXPECT_EQ(tessera_driver::GetMonitorDpi(monitor), 144u);
  EXPECT_EQ(TesseraDesktopGetDpiForMonitor(nullptr), 96u);
}

TEST_F(StandinTest, NextFrameCallbackNeedsARunningEngine) {
  static int frames;
  frames = 0;
  TesseraDesktopEngineSetNextFrameCallback(engine_, [](void*) { ++frames; }, nullptr);
  EXPECT_TRUE(tessera_driver::RunNextFrame());
  EXPECT_FALSE(tessera_driver::RunNextFrame());
  EXPECT_EQ(frames, 1);
  TesseraDesktopEngineSetNextFrameCallback(engine_, [](void*) { ++frames; }, nullptr);
  tessera_driver::ShutdownEngine();
  EXPECT_FALSE(tessera_driver::RunNextFrame());
  EXPECT_EQ(frames, 1);
}

TEST_F(StandinTest, TextureDescriptionsAreChecked) {
  TesseraDesktopTextureRegistrarRef textures =
      TesseraDesktopRegistrarGetTextureRegistrar(TesseraDesktopEngineGetPluginRegistrar(engine_, "t"));
  TesseraDesktopTextureInfo info{};
  info.type = kTesseraDesktopGpuSurfaceTexture;
  info.gpu_surface_config.callback = [](size_t, size_t, void*) -> const TesseraDesktopGpuSurfaceDescriptor* {
    return nullptr;
  };
  EXPECT_EQ(TesseraDesktopTextureRegistrarRegisterExternalTexture(textures, &info), -1);  // no struct size
  info.gpu_surface_config.struct_size = sizeof(TesseraDesktopGpuSurfaceTextureConfig);
  EXPECT_EQ(sizeof(TesseraDesktopGpuSurfaceTextureConfig), 32u);
  EXPECT_GT(TesseraDesktopTextureRegistrarRegisterExternalTexture(textures, &info), 0);
  EXPECT_EQ(TesseraDesktopTextureRegistrarRegisterExternalTexture(textures, nullptr), -1);
  static int released;
  released = 0;
  TesseraDesktopTextureRegistrarUnregisterExternalTexture(textures, 12345, [](void*) { ++released; }, nullptr);
  EXPECT_EQ(released, 1);
}

TEST(StandinFailureTest, FailedViewControllerEndsTheEngineItTookOver) {
  tessera_driver::Reset();
  TesseraDesktopEngineProperties properties{L"a", L"i", L"s", "", 0, nullptr, 0, 0};
  tessera_driver::FailNextViewControllerCreate();
  EXPECT_EQ(TesseraDesktopViewControllerCreate(1, 1, TesseraDesktopEngineCreate(&properties)), nullptr);
  EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  tessera_driver::FailNextEngineCreate();
  EXPECT_EQ(TesseraDesktopEngineCreate(&properties), nullptr);
  TesseraDesktopEngineRef engine = TesseraDesktopEngineCreate(&properties);  // the failure applied once
  EXPECT_NE(engine, nullptr);
  EXPECT_TRUE(TesseraDesktopEngineDestroy(engine));
  EXPECT_FALSE(TesseraDesktopEngineDestroy(nullptr));
  EXPECT_EQ(TesseraDesktopViewControllerCreate(1, 1, nullptr), nullptr);
}

}  // namespace
