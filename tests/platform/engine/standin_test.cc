// Tests of the engine stand-in through its C API, with the driver playing the UI side.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "embedding/platform_task_window.h"
#include "tessera_desktop.h"
#include "tessera_driver.h"
#include "tessera_ui_script.h"

namespace {

using tessera_driver::ReplyStatus;

// A running engine (taken over by a view controller), freed at the end.
class StandinTest : public ::testing::Test {
 protected:
  // The driver keeps its state behind free functions, so it is reset before the engine is created
  // and not afterwards. The test starts with one engine, one view of 100 by 50 and two entry-point
  // arguments.
  StandinTest() {
    tessera_driver::Reset();
    const char* argv[] = {"--flag", "x"};
    TesseraDesktopEngineProperties properties{L"a", L"i", L"s", "", 2, argv, 0, 0};
    TesseraDesktopEngineRef engine = TesseraDesktopEngineCreate(&properties);
    // From here the controller owns the engine. The fixture keeps `engine_` and `messenger_` as
    // borrowed handles and must not destroy the engine itself, or it would be freed twice.
    controller_ = TesseraDesktopViewControllerCreate(100, 50, engine);
    messenger_ = TesseraDesktopEngineGetMessenger(engine);
    engine_ = engine;
  }
  // Destroying the controller also ends the engine, which the live count of 0 confirms. Tests that
  // end the view themselves set `controller_` to null first, so the destroy call then receives
  // null.
  ~StandinTest() override {
    TesseraDesktopViewControllerDestroy(controller_);
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  }

  // Installs a handler that keeps the response handle in `pending_`.
  void KeepResponses(const char* channel) {
    // The handler is a plain C function pointer, so the lambda captures nothing and gets the
    // fixture back through the user-data argument. It stores the handle without answering, which
    // leaves the call pending until a test calls Respond.
    TesseraDesktopMessengerSetCallback(
        messenger_, channel,
        [](TesseraDesktopMessengerRef, const TesseraDesktopMessage* message, void* self) {
          // Just the newest handle is kept: a second message overwrites the first. A test that
          // wants to answer an older message has to copy `pending_` before it sends again.
          static_cast<StandinTest*>(self)->pending_ = message->response_handle;
        },
        this);
  }
  // Answers the message held in `pending_`. The availability check and the send sit under one
  // lock, so the answer depends on a state that still holds when it is sent; once the engine is
  // gone, nothing is sent. `pending_` is not cleared, so calling this twice answers the same
  // message twice.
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
  // Borrowed handle of the last message seen by the KeepResponses handler; null until one arrives.
  const TesseraDesktopMessageResponseHandle* pending_ = nullptr;
};

TEST_F(StandinTest, HandlesAreNonNullAndArgumentsAreKept) {
  EXPECT_NE(engine_, nullptr);
  EXPECT_NE(controller_, nullptr);
  EXPECT_NE(messenger_, nullptr);
  EXPECT_NE(TesseraDesktopViewGetHWND(TesseraDesktopViewControllerGetView(controller_)), nullptr);
  // The two arguments come from the constructor's `argv` with a count of 2, and must arrive in the
  // same order.
  EXPECT_EQ(tessera_driver::EntryPointArguments(), (std::vector<std::string>{"--flag", "x"}));
  TesseraDesktopPluginRegistrarRef registrar = TesseraDesktopEngineGetPluginRegistrar(engine_, "p");
  ASSERT_NE(registrar, nullptr);
  // Compared by pointer: a registrar hands out the engine's own messenger and view, not copies of
  // them.
  EXPECT_EQ(TesseraDesktopPluginRegistrarGetMessenger(registrar), messenger_);
  EXPECT_EQ(TesseraDesktopPluginRegistrarGetView(registrar), TesseraDesktopViewControllerGetView(controller_));
}

TEST_F(StandinTest, MessageReachesHandlerAndEveryResponseIsCounted) {
  KeepResponses("ch");
  // Send runs the host's handler before it returns, which is why `pending_` can be checked on the
  // next line without dispatching any message.
  tessera_driver::Call call = tessera_driver::Send("ch", {1});
  ASSERT_NE(pending_, nullptr);
  EXPECT_EQ(call.status(), ReplyStatus::kPending);
  Respond({2});
  // This second answer goes to the same handle. It raises the response count to 2 but does not
  // replace the reply, which stays {2}.
  Respond({3});
  EXPECT_EQ(call.status(), ReplyStatus::kReplied);
  EXPECT_EQ(call.reply(), std::vector<uint8_t>{2});
  EXPECT_EQ(call.responses(), 2);
}

// A response to a message whose call the UI side already dropped is not taken
// for the reply to any later message, however many follow.
TEST_F(StandinTest, LateResponseToADroppedCallReachesNoOtherCall) {
  KeepResponses("ch");
  // The returned Call is not stored, so it is destroyed at the end of this statement. The host
  // still holds the response handle and can answer it later.
  tessera_driver::Send("ch", {1});
  const TesseraDesktopMessageResponseHandle* first = pending_;
  std::vector<tessera_driver::Call> later;
  // If a handle value were reused for one of these 200 messages, the late answer below would
  // resolve the wrong call, so every new handle is compared with the first.
  for (int i = 0; i < 200; ++i) {
    later.push_back(tessera_driver::Send("ch", {2}));
    EXPECT_NE(pending_, first);
  }
  // Puts the dropped call's handle back so that Respond answers that one instead of the last
  // message sent.
  pending_ = first;
  Respond({7});
  for (const tessera_driver::Call& call : later) {
    EXPECT_EQ(call.status(), ReplyStatus::kPending);
    EXPECT_EQ(call.responses(), 0);
  }
}

// The UI side's wait keeps the platform thread turning: a worker's answer, handed to the
// platform thread as the host's embedding layer does, arrives while the test thread waits.
TEST_F(StandinTest, WaitReturnsWhenAWorkerResponds) {
  KeepResponses("ch");
  tessera_driver::Call call = tessera_driver::Send("ch", {});
  // The queue is fetched on the test thread and copied into the worker's lambda, so the worker
  // needs nothing from `platform` itself.
  std::shared_ptr<tessera::PlatformTaskWindow> platform = tessera::PlatformTaskWindow::ForMessenger(messenger_);
  // The worker merely posts; Respond runs later on the platform thread. Calling Respond straight
  // from the worker would end the process, as the death tests below show.
  std::thread worker([this, queue = platform->queue()] { queue->Post([this] { Respond({9}); }); });
  // The posted answer can run only if Wait dispatches the platform thread's work. A wait that just
  // blocked would leave the task in the queue and the call pending.
  EXPECT_EQ(call.Wait(), ReplyStatus::kReplied);
  worker.join();
}

// As the real engine: host-to-UI traffic from any thread but the platform thread ends the
// process at once, with one line naming the channel and the rule.
class StandinDeathTest : public StandinTest {
 protected:
  // The threadsafe style starts the test binary afresh for each death check instead of continuing
  // in a forked copy, which suits statements that start threads of their own.
  StandinDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StandinDeathTest, TrafficFromAnotherThreadEndsTheProcess) {
  const uint8_t byte = 1;
  struct Case {
    const char* what;
    std::function<void()> off_thread;
    const char* line;
  };
  // The first two cases can run as a whole on another thread. The response case starts its own
  // thread, because it needs a message to answer and that message has to be set up on the platform
  // thread.
  const Case cases[] = {
      {"send", [&] { TesseraDesktopMessengerSend(messenger_, "events/e", &byte, 1); },
       "send on channel \"events/e\" from a thread that is not the platform thread; host-to-UI messages are "
       "accepted on the platform thread only"},
      {"send with reply",
       [&] {
         TesseraDesktopMessengerSendWithReply(
             messenger_, "calls/up", &byte, 1, [](const uint8_t*, size_t, void*) {}, nullptr);
       },
       "send with reply on channel \"calls/up\" from a thread that is not the platform thread"},
      {"response",
       [&] {
         // Registering the handler and sending the message stay on the calling thread, so the
         // response is the one piece of traffic that comes from the wrong thread and the one that
         // must end the process.
         KeepResponses("calls/down");
         tessera_driver::Call call = tessera_driver::Send("calls/down", {});
         std::thread([this] { Respond({2}); }).join();
       },
       "response on channel \"calls/down\" from a thread that is not the platform thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "response") {
      // The expected line is searched for as a regular expression in the child's standard error,
      // so part of the output is enough. A new case whose text holds characters such as
      // parentheses or brackets needs them escaped.
      EXPECT_DEATH(c.off_thread(), c.line);
    } else {
      // The join belongs to the death statement: it keeps the child process alive until the thread
      // has sent its message.
      EXPECT_DEATH(std::thread(c.off_thread).join(), c.line);
    }
  }
  // The same calls on the platform thread are accepted.
  EXPECT_TRUE(TesseraDesktopMessengerSend(messenger_, "events/e", &byte, 1));
}

TEST_F(StandinTest, NoHandlerAndNoEngineAreReported) {
  EXPECT_EQ(tessera_driver::Send("nobody", {}).status(), ReplyStatus::kNoHandler);
  TesseraDesktopViewControllerDestroy(controller_);
  // Set to null so that the fixture's destructor does not destroy the same controller again.
  controller_ = nullptr;
  EXPECT_EQ(tessera_driver::Send("nobody", {}).status(), ReplyStatus::kNoEngine);
}

TEST_F(StandinTest, ShutdownResolvesPendingCallsAndKeepsReferencedMessengerAlive) {
  KeepResponses("ch");
  tessera_driver::Call call = tessera_driver::Send("ch", {});
  // This reference keeps the messenger object alive after the engine has been freed. It must be
  // paired with the release at the end of the test.
  TesseraDesktopMessengerRef held = TesseraDesktopMessengerAddRef(messenger_);
  // Ends the engine while its controller still exists. Calls then report kEngineGone, unlike the
  // kNoEngine seen in the test above once the controller has been destroyed.
  tessera_driver::ShutdownEngine();
  EXPECT_EQ(call.status(), ReplyStatus::kEngineGone);
  EXPECT_EQ(tessera_driver::Send("ch", {}).status(), ReplyStatus::kEngineGone);
  TesseraDesktopViewControllerDestroy(controller_);
  controller_ = nullptr;
  // Still a valid object: locking and the availability check work after the engine is freed.
  TesseraDesktopMessengerLock(held);
  // A held messenger outlives the engine but reports itself unavailable, and that is how late
  // senders learn to drop their message.
  EXPECT_FALSE(TesseraDesktopMessengerIsAvailable(held));
  TesseraDesktopMessengerUnlock(held);
  // Gives back the reference taken above; `held` must not be used after this line.
  TesseraDesktopMessengerRelease(held);
  // The call was resolved by the shutdown and not by the host, so its status changed while its
  // response count stayed at 0.
  EXPECT_EQ(call.responses(), 0);
}

TEST_F(StandinTest, RegistrarDestructionHandlersRunAtEngineEnd) {
  // Static, so that the captureless handler below can reach it. It is cleared because a static
  // keeps its content when the test is repeated in one process.
  static std::vector<TesseraDesktopPluginRegistrarRef> destroyed;
  destroyed.clear();
  TesseraDesktopPluginRegistrarRef a = TesseraDesktopEngineGetPluginRegistrar(engine_, "a");
  TesseraDesktopPluginRegistrarRef b = TesseraDesktopEngineGetPluginRegistrar(engine_, "b");
  // The handlers are set in the order in which the registrars were created, and the destruction
  // order expected below is the same: a, then b.
  for (auto* r : {a, b}) {
    TesseraDesktopPluginRegistrarSetDestructionHandler(r, [](TesseraDesktopPluginRegistrarRef registrar) {
      // The messenger still works while registrars go.
      EXPECT_TRUE(TesseraDesktopMessengerIsAvailable(TesseraDesktopPluginRegistrarGetMessenger(registrar)));
      destroyed.push_back(registrar);
    });
  }
  tessera_driver::ShutdownEngine();
  EXPECT_EQ(destroyed, (std::vector<TesseraDesktopPluginRegistrarRef>{a, b}));
  // After the shutdown even a name that was registered before yields null. The controller has not
  // been destroyed yet, so `engine_` is still passed as a handle here.
  EXPECT_EQ(TesseraDesktopEngineGetPluginRegistrar(engine_, "a"), nullptr);
}

TEST_F(StandinTest, HostMessagesQueueInOrderAndStayBounded) {
  const uint8_t byte = 1;
  // Sends 65538 messages, two more than the queue holds, so exactly 65536 must be left. The test
  // does not say which two are lost, just that the ids of those kept rise from front to back.
  for (int i = 0; i < 65536 + 2; ++i) TesseraDesktopMessengerSend(messenger_, "e", &byte, 1);
  auto messages = tessera_driver::TakeHostMessages();
  ASSERT_EQ(messages.size(), 65536u);
  EXPECT_LT(messages.front().id, messages.back().id);
  // Taking the messages empties the queue, so a second take right afterwards finds nothing.
  EXPECT_TRUE(tessera_driver::TakeHostMessages().empty());
}

// A UI side on a thread of its own waits without a message loop for what the platform thread sends.
TEST_F(StandinTest, HostMessagesCanBeAwaitedFromAnotherThread) {
  // A plain bool is enough: the waiter writes it and the test reads it after the join, which puts
  // the write before the read.
  bool arrived = false;
  std::thread waiter([&arrived] { arrived = tessera_driver::WaitForHostMessages(1); });
  const uint8_t byte = 2;
  // The send stays on the platform thread, as the engine demands. It may happen before or after
  // the waiter begins to wait, and `arrived` has to become true in both orders.
  TesseraDesktopMessengerSend(messenger_, "e", &byte, 1);
  waiter.join();
  EXPECT_TRUE(arrived);
  // Waiting does not remove the message, so it can still be taken here. If the queue were empty,
  // at(0) would throw and fail the test.
  EXPECT_EQ(tessera_driver::TakeHostMessages().at(0).bytes, std::vector<uint8_t>{2});
}

TEST_F(StandinTest, MethodCallBytesUseTheStandardEncoding) {
  // The name is a string tag, its length 6 and its characters. The closing 0x00 is the null
  // argument used when the caller passes none.
  EXPECT_EQ(tessera_driver::MethodCallBytes("listen"),
            (std::vector<uint8_t>{0x07, 0x06, 'l', 'i', 's', 't', 'e', 'n', 0x00}));
  // 300 characters do not fit a one-byte length. The expected header is therefore 0xFE followed by
  // two bytes, low byte first: 0x2C + 0x01 * 256 = 44 + 256 = 300.
  const std::string long_name(300, 'm');
  const auto bytes = tessera_driver::MethodCallBytes(long_name, {0x01});
  // Four header bytes, 300 characters and the single argument byte make 305.
  ASSERT_EQ(bytes.size(), 4u + 300u + 1u);
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{0x07, 0xFE, 0x2C, 0x01}));
  EXPECT_EQ(bytes.back(), 0x01);
}

TEST_F(StandinTest, MonitorDpiDefaultsTo96) {
  // An invented handle value. It serves as a key for the DPI setting and is not a real monitor.
  auto* monitor = reinterpret_cast<HMONITOR>(0x10);
  EXPECT_EQ(TesseraDesktopGetDpiForMonitor(monitor), 96u);
  tessera_driver::SetMonitorDpi(monitor, 144);
  EXPECT_EQ(TesseraDesktopGetDpiForMonitor(monitor), 144u);
  EXPECT_EQ(tessera_driver::GetMonitorDpi(monitor), 144u);
  // A value set for one monitor must not leak to others: the null monitor still reports the
  // default.
  EXPECT_EQ(TesseraDesktopGetDpiForMonitor(nullptr), 96u);
}

TEST_F(StandinTest, NextFrameCallbackNeedsARunningEngine) {
  // Static because the callbacks capture nothing; set to 0 at the start so that a repeated run
  // counts afresh.
  static int frames;
  frames = 0;
  TesseraDesktopEngineSetNextFrameCallback(engine_, [](void*) { ++frames; }, nullptr);
  // A callback serves one frame. The first run uses it up, so the second finds none and returns
  // false.
  EXPECT_TRUE(tessera_driver::RunNextFrame());
  EXPECT_FALSE(tessera_driver::RunNextFrame());
  EXPECT_EQ(frames, 1);
  // Armed again and left waiting when the engine shuts down. It must be dropped without running,
  // so the counter stays at 1.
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
  // Registration is judged by the description alone, so a callback that supplies no surface is
  // enough for this test.
  info.gpu_surface_config.callback = [](size_t, size_t, void*) -> const TesseraDesktopGpuSurfaceDescriptor* {
    return nullptr;
  };
  EXPECT_EQ(TesseraDesktopTextureRegistrarRegisterExternalTexture(textures, &info), -1);  // no struct size
  info.gpu_surface_config.struct_size = sizeof(TesseraDesktopGpuSurfaceTextureConfig);
  // Pins the struct at 32 bytes, because callers state this size in `struct_size`; a layout change
  // that alters it shows up here.
  EXPECT_EQ(sizeof(TesseraDesktopGpuSurfaceTextureConfig), 32u);
  EXPECT_GT(TesseraDesktopTextureRegistrarRegisterExternalTexture(textures, &info), 0);
  EXPECT_EQ(TesseraDesktopTextureRegistrarRegisterExternalTexture(textures, nullptr), -1);
  static int released;
  released = 0;
  // The id 12345 was not handed out by a registration above. The release callback still has to run
  // once, so a caller can rely on it to free its data.
  TesseraDesktopTextureRegistrarUnregisterExternalTexture(textures, 12345, [](void*) { ++released; }, nullptr);
  EXPECT_EQ(released, 1);
}

TEST(StandinFailureTest, FailedViewControllerEndsTheEngineItTookOver) {
  // No fixture is used, since its constructor would already have created an engine and a view
  // before the failure could be requested.
  tessera_driver::Reset();
  TesseraDesktopEngineProperties properties{L"a", L"i", L"s", "", 0, nullptr, 0, 0};
  tessera_driver::FailNextViewControllerCreate();
  // The engine passed in is consumed even when the controller cannot be created. The caller gets
  // null and must not destroy the engine, as the live count of 0 on the next line shows.
  EXPECT_EQ(TesseraDesktopViewControllerCreate(1, 1, TesseraDesktopEngineCreate(&properties)), nullptr);
  EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  tessera_driver::FailNextEngineCreate();
  EXPECT_EQ(TesseraDesktopEngineCreate(&properties), nullptr);
  TesseraDesktopEngineRef engine = TesseraDesktopEngineCreate(&properties);  // the failure applied once
  EXPECT_NE(engine, nullptr);
  // No controller took this engine over, so the test has to destroy it itself.
  EXPECT_TRUE(TesseraDesktopEngineDestroy(engine));
  EXPECT_FALSE(TesseraDesktopEngineDestroy(nullptr));
  EXPECT_EQ(TesseraDesktopViewControllerCreate(1, 1, nullptr), nullptr);
}

// The UI-application hook: a session per started view, told of each frame the view shows and
// of the view's end once, and let go of by the engine then.
class RecordingUi final : public tessera_driver::UiApplication {
 public:
  // Counts the two notifications. The session is shared between the recorder below and the engine,
  // so a test can still read the counters after the engine has released its share.
  struct Session final : tessera_driver::UiSession {
    void FrameShown() override { ++frames; }
    void ViewEnded() override { ++ended; }
    int frames = 0;
    int ended = 0;
  };
  // Keeps one reference in `sessions` and returns another to the engine. The test uses the
  // reference count to tell whether the engine still holds its own.
  std::shared_ptr<tessera_driver::UiSession> Start(HWND view, const std::vector<std::string>& arguments) override {
    views.push_back(view);
    this->arguments = arguments;
    auto session = std::make_shared<Session>();
    sessions.push_back(session);
    return session;
  }
  std::vector<HWND> views;
  std::vector<std::string> arguments;
  std::vector<std::shared_ptr<Session>> sessions;
};

// Dispatches until the queue is empty, but at most 100 messages, so a window that keeps posting to
// itself cannot hang the test.
void DispatchQueued() {
  MSG msg;
  for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
}

TEST(StandinUiApplicationTest, SessionSeesEveryFrameOfItsViewAndItsEndOnce) {
  tessera_driver::Reset();
  RecordingUi ui;
  // The driver is given a bare pointer to a local object, so the application has to be uninstalled
  // before `ui` goes out of scope. That happens further down in this test.
  tessera_driver::InstallUiApplication(&ui);
  const char* argv[] = {"--flag", "x"};
  TesseraDesktopEngineProperties properties{L"a", L"i", L"s", "", 2, argv, 0, 0};
  // The session is started while the controller is being created, which is why it is checked below
  // before any message is dispatched.
  TesseraDesktopViewControllerRef controller =
      TesseraDesktopViewControllerCreate(10, 10, TesseraDesktopEngineCreate(&properties));
  ASSERT_NE(controller, nullptr);
  ASSERT_EQ(ui.sessions.size(), 1u);
  EXPECT_EQ(ui.views[0], TesseraDesktopViewGetHWND(TesseraDesktopViewControllerGetView(controller)));
  EXPECT_EQ(ui.arguments, (std::vector<std::string>{"--flag", "x"}));
  // The first frame is shown from the message queue, so it counts only after this dispatch.
  DispatchQueued();
  EXPECT_EQ(ui.sessions[0]->frames, 1) << "the first frame";
  TesseraDesktopViewControllerForceRedraw(controller);
  DispatchQueued();
  EXPECT_EQ(ui.sessions[0]->frames, 2);
  TesseraDesktopViewControllerForceRedraw(controller);  // pending when the view goes
  TesseraDesktopViewControllerDestroy(controller);
  DispatchQueued();
  EXPECT_EQ(ui.sessions[0]->ended, 1);
  EXPECT_EQ(ui.sessions[0]->frames, 2) << "no frame after the end";
  // A count of 1 means that the recorder's own reference is the last one left.
  EXPECT_EQ(ui.sessions[0].use_count(), 1) << "the engine let go of the session";

  // With the application removed, a second view runs without a session, so `sessions` keeps its
  // single entry from before.
  tessera_driver::InstallUiApplication(nullptr);
  controller = TesseraDesktopViewControllerCreate(10, 10, TesseraDesktopEngineCreate(&properties));
  ASSERT_NE(controller, nullptr);
  DispatchQueued();
  TesseraDesktopViewControllerDestroy(controller);
  EXPECT_EQ(ui.sessions.size(), 1u) << "no application, no session";
  EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
}

// The scripted UI side as the engine runs it from its entry-point arguments, in a folder of
// its own, with standard output and error captured.
class StandinScriptTest : public ::testing::Test {
 protected:
  StandinScriptTest() {
    // Installed before a test calls Start, so the view created there finds the scripted UI side in
    // place.
    tessera_driver::InstallScriptedUi();
    tessera_driver::Reset();
    // Test name and clock ticks together keep the folders of different tests, and of repeated runs
    // of one test, apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora_standin_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    // From here the script's output lands in `out_` and `err_`. The previous buffers are saved
    // because the global streams outlive this fixture.
    saved_out_ = std::cout.rdbuf(out_.rdbuf());
    saved_err_ = std::cerr.rdbuf(err_.rdbuf());
  }
  // The streams get their own buffers back first, since `out_` and `err_` are about to be
  // destroyed. The folder goes last, after the engine that may have read from it.
  ~StandinScriptTest() override {
    std::cout.rdbuf(saved_out_);
    std::cerr.rdbuf(saved_err_);
    if (controller_ != nullptr) TesseraDesktopViewControllerDestroy(controller_);
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
    std::filesystem::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. Binary mode keeps line ends as written.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  // Starts an engine and its view with these entry-point arguments; the script loads.
  void Start(const std::vector<std::string>& args) {
    // These pointers refer to the strings in `args`. They and the array are valid until Start
    // returns, which covers the creation of both the engine and the view.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    TesseraDesktopEngineProperties properties{L"a", L"i", L"s", "", static_cast<int>(argv.size()), argv.data(), 0, 0};
    engine_ = TesseraDesktopEngineCreate(&properties);
    controller_ = TesseraDesktopViewControllerCreate(100, 50, engine_);
    // A fatal check in a helper leaves only the helper: the calling test goes on with a null
    // controller.
    ASSERT_NE(controller_, nullptr);
  }
  // A host handler that ends the view, as closing the window would.
  static void EndView(TesseraDesktopMessengerRef, const TesseraDesktopMessage*, void* test) {
    auto* self = static_cast<StandinScriptTest*>(test);
    // The member is null before the destroy call begins, so neither the test nor the destructor
    // can destroy the controller a second time.
    TesseraDesktopViewControllerDestroy(std::exchange(self->controller_, nullptr));
  }
  // Dispatches queued messages one at a time until the transcript holds `text` (null: until
  // none is left).
  void Pump(const char* text) {
    MSG msg;
    // The text is looked for before each dispatch, so pumping stops right after the step that
    // printed it and leaves later messages queued. Running out of messages, or reaching 1000 of
    // them, ends the loop without reporting a failure.
    for (int i = 0; i < 1000 && (text == nullptr || out_.str().find(text) == std::string::npos); ++i) {
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
      DispatchMessageW(&msg);
    }
  }

  std::filesystem::path dir_;
  TesseraDesktopEngineRef engine_ = nullptr;  // owned by the controller
  TesseraDesktopViewControllerRef controller_ = nullptr;
  std::ostringstream out_, err_;
  std::streambuf* saved_out_ = nullptr;
  std::streambuf* saved_err_ = nullptr;
};

// The script passes only when it reached its end: a view that goes earlier (before the
// first frame, between steps, or during a step the host answers by ending the view) fails
// it at the step it would have run next.
TEST_F(StandinScriptTest, AScriptPassesOnlyWhenItReachedItsEnd) {
  struct Case {
    const char* script;
    const char* pump_until;  // null: every queued message; "": none
    int result;
    const char* says;
  };
  const Case cases[] = {
      {"print a\nprint b\n", nullptr, tessera_driver::kScriptPassed, "script passed"},
      {"print a\nprint b\n", "", tessera_driver::kScriptFailed, ":1: the window closed before this step"},
      {"print a\nprint b\n", "line 1  a", tessera_driver::kScriptFailed, ":2: the window closed before this step"},
      {"call closer []\nprint b\n", nullptr, tessera_driver::kScriptFailed, ":2: the window closed before this step"},
      {"print a\ncall closer []\n", nullptr, tessera_driver::kScriptPassed, "script passed"},
  };
  for (const Case& c : cases) {
    out_.str("");
    Start({"--script", Write("s.vscript", c.script)});
    // The result starts as failed, so a process that stops halfway cannot be mistaken for a pass.
    EXPECT_EQ(tessera_driver::ScriptResult(), tessera_driver::kScriptFailed) << "failed until it ends";
    // The host ends the view while it handles the message, as closing the window would.
    TesseraDesktopMessengerSetCallback(TesseraDesktopEngineGetMessenger(engine_), "closer", &EndView, this);
    // Null is tested first because the second condition reads the first character. An empty string
    // skips pumping altogether, so the view goes before its first frame.
    if (c.pump_until == nullptr || *c.pump_until != 0) Pump(c.pump_until);
    // In the "closer" cases the host has already ended the view and the member is null; otherwise
    // the test plays the closing window here.
    if (controller_ != nullptr) TesseraDesktopViewControllerDestroy(std::exchange(controller_, nullptr));
    EXPECT_EQ(tessera_driver::ScriptResult(), c.result) << c.script << out_.str();
    EXPECT_NE(out_.str().find(c.says), std::string::npos) << c.script << out_.str();
    EXPECT_NE(out_.str().find(c.result == 0 ? "script passed" : "script failed"), std::string::npos) << out_.str();
    Pump(nullptr);  // what the gone view left behind
  }
}

TEST_F(StandinScriptTest, UnusableScriptsAreRefusedAsTheyLoad) {
  const std::string empty = Write("empty.vscript", "");
  // Comments, blank lines, `timeout` and `alias` are accepted by the parser but are not steps, so
  // this script counts as empty.
  const std::string no_steps = Write("no_steps.vscript", "# nothing\ntimeout 5\nalias a b\n\n");
  const std::string missing = (dir_ / "absent.vscript").string();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Both spellings of the option, with the path as the next argument and after an equals sign, are
  // covered, and each gives the same message when the path is missing.
  const Case cases[] = {
      {{"--script"}, "script \"\": --script needs a path"},
      {{"--script="}, "script \"\": --script needs a path"},
      {{"--script", dir_.string()}, "script " + dir_.string() + ": is not a regular file"},
      {{"--script", empty}, "script " + empty + ": holds no steps"},
      {{"--script=" + no_steps}, "script " + no_steps + ": holds no steps"},
      {{"--script", missing}, "script " + missing + ": cannot be read: no such file"},
  };
  for (const Case& c : cases) {
    err_.str("");
    Start(c.args);
    EXPECT_EQ(tessera_driver::ScriptResult(), tessera_driver::kScriptUnusable) << c.says;
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << c.says << "\n" << err_.str();
    Pump(nullptr);  // the first frame, then the request to close
    TesseraDesktopViewControllerDestroy(std::exchange(controller_, nullptr));
    // Ending the view must not turn "unusable" into an ordinary failure: the result from loading
    // stays.
    EXPECT_EQ(tessera_driver::ScriptResult(), tessera_driver::kScriptUnusable) << c.says;
    EXPECT_EQ(out_.str().find("script passed"), std::string::npos) << out_.str();
  }
}

}  // namespace
