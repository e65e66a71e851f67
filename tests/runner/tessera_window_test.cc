// TesseraWindow and the registrant: engine start, plugin order, first-frame show, engine-first messages.
#include "runner/tessera_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embedding/tessera_engine.h"
#include "plugin_calls.h"
#include "runner/plugin_registrant.h"
#include "tessera_driver.h"
#include "win32_ui_testing.h"

namespace {

constexpr char kCoreChannel[] = "dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi.initializeApp";

class TesseraWindowTest : public ::testing::Test {
 protected:
  TesseraWindowTest() : project_(L"data") { Reset(); }
  ~TesseraWindowTest() override {
    // Windows are locals of the test body and are destroyed before this runs, so anything still
    // counted has leaked.
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
    EXPECT_EQ(win32_stub::LiveWindowCountForTesting(), 0);
    Reset();
  }
  static void Reset() {
    tessera_driver::Reset();
    plugin_calls::Clear();
    // A frame message left queued by one test would otherwise be dispatched by the next one's
    // Pump.
    win32_stub::ClearMessageQueueForTesting();
    win32_stub::ResetMonitorsForTesting();
  }
  // PeekMessageW returns at once when the queue is empty, so this handles what is pending,
  // including messages posted meanwhile, and never blocks.
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  tessera::TesseraProject project_;
};

TEST_F(TesseraWindowTest, ShownAtTheFirstFrameWithTheViewAsChild) {
  TesseraWindow window(project_);
  ASSERT_TRUE(window.Create(L"Velmora", {10, 10}, {1280, 720}));
  HWND top = window.GetHandle();
  HWND view = GetFocus();  // adopting the view focused it
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(GetAncestor(view, GA_PARENT), top);
  RECT r{};
  GetWindowRect(view, &r);
  // The reset monitor has 96 DPI, so the requested 1280 by 720 is not scaled, and the view fills
  // it.
  EXPECT_EQ(r.right - r.left, 1280);
  EXPECT_EQ(r.bottom - r.top, 720);
  EXPECT_FALSE(IsWindowVisible(top)) << "no frame yet";
  // Creation asks for one redraw, but the frame itself is not produced until messages are pumped;
  // the window must stay hidden until then.
  EXPECT_EQ(tessera_driver::GetCounters().force_redraws, 1);
  EXPECT_EQ(tessera_driver::GetCounters().frames, 0);

  Pump();
  EXPECT_TRUE(IsWindowVisible(top));
  EXPECT_EQ(tessera_driver::GetCounters().frames, 1);
  EXPECT_EQ(GetFocus(), view) << "activation focuses the view";

  // The engine was started at the client area's size with the project's paths.
  auto properties = tessera_driver::LastEngineProperties();
  // The optional is dereferenced next, so the test has to stop here if no engine was started.
  ASSERT_TRUE(properties.has_value());
  EXPECT_EQ(properties->assets_path, L"data\\tessera_assets");
  EXPECT_EQ(properties->aot_library_path, L"data\\app.so");
}

TEST_F(TesseraWindowTest, MessagesGoToTheEngineFirst) {
  TesseraWindow window(project_);
  ASSERT_TRUE(window.Create(L"Velmora", {10, 10}, {100, 100}));
  SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(tessera_driver::GetCounters().font_reloads, 1);

  // From here the driver claims the message with result 7. The sender gets that 7 and the font
  // counter stays at 1, which shows that the window's own handling was skipped.
  tessera_driver::SetHandledWindowMessage(WM_FONTCHANGE, 7);
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0), 7);
  EXPECT_EQ(tessera_driver::GetCounters().font_reloads, 1) << "a handled message stops there";

  // Default handling of WM_CLOSE destroys the window, so its survival shows that the engine's
  // answer ended the processing.
  tessera_driver::SetHandledWindowMessage(WM_CLOSE, 0);
  SendMessageW(window.GetHandle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window.GetHandle())) << "the engine kept the close for itself";
}

TEST_F(TesseraWindowTest, DestroyingTheWindowEndsTheEngine) {
  TesseraWindow window(project_);
  ASSERT_TRUE(window.Create(L"Velmora", {10, 10}, {100, 100}));
  EXPECT_EQ(tessera_driver::LiveEngineCount(), 1);
  // Destroys the window by its handle and not through the C++ object. The engine must end with the
  // window itself, while the object is still in scope.
  DestroyWindow(window.GetHandle());
  EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  EXPECT_EQ(tessera_driver::GetCounters().engines_ended, 1);
  Pump();  // the pending frame goes nowhere
}

TEST_F(TesseraWindowTest, FailedEngineOrViewFailsCreation) {
  // Each injected failure hits one creation. The inner block destroys the first window before the
  // second failure is set up, so the two cases do not mix.
  tessera_driver::FailNextViewControllerCreate();
  {
    TesseraWindow window(project_);
    EXPECT_FALSE(window.Create(L"Velmora", {10, 10}, {100, 100}));
  }
  tessera_driver::FailNextEngineCreate();
  TesseraWindow window(project_);
  EXPECT_FALSE(window.Create(L"Velmora", {10, 10}, {100, 100}));
}

// Records each registrar lookup with what had been registered before it.
class RecordingRegistry : public tessera::PluginRegistry {
 public:
  // The two "before" fields are snapshots taken during the lookup, so they cannot include what
  // that plugin registers afterwards.
  struct Lookup {
    std::string name;
    TesseraDesktopPluginRegistrarRef registrar;
    size_t plugin_calls_before;
    bool core_channel_before;
  };
  // The engine is borrowed and must outlive the registry.
  explicit RecordingRegistry(tessera::TesseraEngine* engine) : engine_(engine) {}
  TesseraDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& name) override {
    auto registrar = engine_->GetRegistrarForPlugin(name);
    auto core = tessera_driver::LastSetCallback(kCoreChannel);
    // The optional is tested first because it is empty as long as nothing was set on the core
    // channel.
    lookups.push_back({name, registrar, plugin_calls::Registrations().size(), core && core->has_callback});
    return registrar;
  }
  std::vector<Lookup> lookups;

 private:
  tessera::TesseraEngine* engine_;
};

TEST_F(TesseraWindowTest, PluginsRegisterInListOrder) {
  // Declared before the registry that points to it, so it is destroyed after it. No window is
  // needed for registration.
  tessera::TesseraEngine engine(project_);
  RecordingRegistry registry(&engine);
  RegisterPlugins(&registry);
  const std::vector<std::string> names = {
      "ConnectivityWindowsPlugin",     "FileSelectorWindows",        "NimbusAuthPluginCApi",
      "NimbusCorePluginCApi",          "InAppWebViewWindowsPluginCApi", "SecureStorageWindowsPlugin",
      "ShareWindowsPluginCApi",        "PdfViewerWindowsPlugin",     "UrlLauncherWindows"};
  // The loops below index lookups by position, so a wrong count has to stop the test here.
  ASSERT_EQ(registry.lookups.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(registry.lookups[i].name, names[i]);

  // Each library plugin got its own registrar right after its lookup.
  const auto calls = plugin_calls::Registrations();
  // Each pair holds a lookup position and the function expected for it. Positions 2 and 3, the two
  // Nimbus plugins, are left out because they add no entry to the recorded calls.
  const std::vector<std::pair<size_t, std::string>> library_rows = {
      {0, "ConnectivityWindowsPluginRegisterWithRegistrar"},
      {1, "FileSelectorWindowsRegisterWithRegistrar"},
      {4, "InAppWebViewWindowsPluginCApiRegisterWithRegistrar"},
      {5, "SecureStorageWindowsPluginRegisterWithRegistrar"},
      {6, "ShareWindowsPluginCApiRegisterWithRegistrar"},
      {7, "PdfViewerWindowsPluginRegisterWithRegistrar"},
      {8, "UrlLauncherWindowsRegisterWithRegistrar"}};
  ASSERT_EQ(calls.size(), library_rows.size());
  for (size_t k = 0; k < library_rows.size(); ++k) {
    const auto& [row, function] = library_rows[k];
    EXPECT_EQ(calls[k].function, function);
    EXPECT_EQ(calls[k].registrar, registry.lookups[row].registrar);
    // k counts the library calls made earlier. The web view has lookup position 4 but k = 2, since
    // only positions 0 and 1 had recorded a call by then.
    EXPECT_EQ(registry.lookups[row].plugin_calls_before, k) << function;
  }
  // The core bridge (fourth) installed its channels between its lookup and the fifth.
  EXPECT_FALSE(registry.lookups[3].core_channel_before);
  // False at position 3 and true at position 4 place the installation between these two lookups.
  EXPECT_TRUE(registry.lookups[4].core_channel_before);
}

}  // namespace
