// Tests of TesseraEngine, TesseraViewController and TesseraView against the engine stand-in.
#include "embedding/tessera_view_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "embedding/tessera_engine.h"
#include "embedding/tessera_project.h"
#include "tessera_driver.h"

namespace tessera {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Printed by a registrar lookup when there is no engine. The tests compare the full text, so it
// has to match to the last character.
constexpr char kNoEngine[] = "Cannot get plugin registrar on an engine that isn't running; call Run first.\n";

class TesseraViewControllerTest : public ::testing::Test {
 protected:
  // The driver's state is shared by the whole process, so counters, pending failures and recorded
  // properties are cleared before each test.
  TesseraViewControllerTest() { tessera_driver::Reset(); }
  // Runs after the locals of the test body are gone, so a controller or engine created there must
  // have released its engine by now.
  ~TesseraViewControllerTest() override { EXPECT_EQ(tessera_driver::LiveEngineCount(), 0); }
};

// With a single directory the three paths are derived from it. The entry point stays empty and the
// options stay 0 when they aren't set. The empty third argument must survive as an argument of its
// own.
TEST_F(TesseraViewControllerTest, ProjectReachesTheEngineAsGiven) {
  TesseraProject project(L"data");
  project.set_entry_point_arguments({"a", "b c", ""});
  TesseraViewController controller(1280, 720, project);
  auto properties = tessera_driver::LastEngineProperties();
  // Must stop the test on failure because the properties are dereferenced right after.
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->assets_path, L"data\\tessera_assets");
  EXPECT_EQ(properties->icu_data_path, L"data\\icudtl.dat");
  EXPECT_EQ(properties->aot_library_path, L"data\\app.so");
  EXPECT_EQ(properties->entry_point, "");
  EXPECT_EQ(properties->entry_point_arguments, (std::vector<std::string>{"a", "b c", ""}));
  EXPECT_EQ(properties->engine_option_a, 0);
  EXPECT_EQ(properties->engine_option_b, 0);
  EXPECT_EQ(tessera_driver::EntryPointArguments(), properties->entry_point_arguments);
}

// The constructor with three arguments takes each path separately. The negative option shows that
// the value is passed through with its sign.
TEST_F(TesseraViewControllerTest, NoArgumentsAndOptionsPassThrough) {
  TesseraProject project(L"assets", L"icu", L"aot");
  project.set_entry_point("alt");
  project.set_engine_option_a(3);
  project.set_engine_option_b(-4);
  TesseraViewController controller(10, 10, project);
  auto properties = tessera_driver::LastEngineProperties();
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->entry_point, "alt");
  EXPECT_TRUE(properties->entry_point_arguments.empty());
  EXPECT_EQ(properties->engine_option_a, 3);
  EXPECT_EQ(properties->engine_option_b, -4);
}

TEST_F(TesseraViewControllerTest, StartedControllerHasEngineViewAndWindow) {
  TesseraViewController controller(800, 600, TesseraProject(L"data"));
  ASSERT_NE(controller.engine(), nullptr);
  EXPECT_TRUE(controller.engine()->has_engine());
  EXPECT_NE(controller.engine()->messenger(), nullptr);
  ASSERT_NE(controller.view(), nullptr);
  EXPECT_NE(controller.view()->GetNativeWindow(), nullptr);
  EXPECT_EQ(tessera_driver::GetCounters().view_controllers_created, 1);
}

TEST_F(TesseraViewControllerTest, CreationFailures) {
  struct Case {
    const char* name;
    // Arms a failure for the next creation only, so it has to be called before the controller is
    // constructed.
    void (*inject)();
  };
  // A failed view controller has ended the engine it took over: nothing of
  // that engine may be reachable afterwards (registrar lookups included).
  const Case cases[] = {
      {"engine", tessera_driver::FailNextEngineCreate},
      {"view controller", tessera_driver::FailNextViewControllerCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    CaptureStderr();
    {
      TesseraViewController controller(800, 600, TesseraProject(L"data"));
      EXPECT_EQ(controller.view(), nullptr);
      // The controller keeps an engine object after a failed start, so engine() can still be
      // called; the object merely reports that nothing is running.
      EXPECT_FALSE(controller.engine()->has_engine());
      EXPECT_EQ(controller.engine()->messenger(), nullptr);
      EXPECT_EQ(controller.engine()->GetRegistrarForPlugin("NimbusCorePlugin"), nullptr);
      EXPECT_FALSE(controller.HandleTopLevelWindowProc(nullptr, 0x0005, 0, 0).has_value());
      controller.ForceRedraw();
    }
    // Exactly two messages: one from the constructor and one from the registrar lookup. The
    // messenger, window message and redraw calls must therefore stay silent without an engine.
    EXPECT_EQ(GetCapturedStderr(), std::string("Failed to create view controller.\n") + kNoEngine);
    EXPECT_EQ(tessera_driver::GetCounters().force_redraws, 0);
  }
}

TEST_F(TesseraViewControllerTest, RegistrarLookupWithoutEngineIsReported) {
  tessera_driver::FailNextEngineCreate();
  TesseraEngine engine(TesseraProject(L"data"));
  EXPECT_FALSE(engine.has_engine());
  EXPECT_EQ(engine.messenger(), nullptr);
  // Capture starts after the engine is constructed, so the comparison sees only what the lookup
  // prints.
  CaptureStderr();
  EXPECT_EQ(engine.GetRegistrarForPlugin("NimbusCorePluginCApi"), nullptr);
  EXPECT_EQ(GetCapturedStderr(), kNoEngine);
}

// Without a controller the engine is never handed over, so the TesseraEngine object has to destroy
// it itself when it leaves scope.
TEST_F(TesseraViewControllerTest, EngineAloneIsDestroyedByItsOwner) {
  {
    TesseraEngine engine(TesseraProject(L"data"));
    EXPECT_TRUE(engine.has_engine());
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 1);
  }
  EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
}

// The controller has already taken over the engine, yet lookups through the engine object must
// keep working. The same name gives the same handle, and another name gives a different one.
TEST_F(TesseraViewControllerTest, RegistrarLookupAfterHandOverStillWorks) {
  TesseraViewController controller(800, 600, TesseraProject(L"data"));
  TesseraDesktopPluginRegistrarRef a = controller.engine()->GetRegistrarForPlugin("A");
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(controller.engine()->GetRegistrarForPlugin("A"), a);
  EXPECT_NE(controller.engine()->GetRegistrarForPlugin("B"), a);
}

// Setting the callback doesn't run it. The first frame runs it and clears it, so the second
// RunNextFrame finds nothing pending and returns false.
TEST_F(TesseraViewControllerTest, NextFrameCallbackRunsOnceAfterAFrame) {
  TesseraViewController controller(800, 600, TesseraProject(L"data"));
  int shown = 0;
  controller.engine()->SetNextFrameCallback([&] { ++shown; });
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(tessera_driver::RunNextFrame());
  EXPECT_FALSE(tessera_driver::RunNextFrame());
  EXPECT_EQ(shown, 1);
}

// There is one slot for the callback. Setting a second one before a frame drops the first, which
// then never runs.
TEST_F(TesseraViewControllerTest, NextFrameCallbackReplacesThePendingOne) {
  TesseraViewController controller(800, 600, TesseraProject(L"data"));
  std::vector<int> ran;
  controller.engine()->SetNextFrameCallback([&] { ran.push_back(1); });
  controller.engine()->SetNextFrameCallback([&] { ran.push_back(2); });
  tessera_driver::RunNextFrame();
  EXPECT_EQ(ran, std::vector<int>{2});
}

// Both messages are offered to the engine, as the recorded list shows. Only the one it claims
// returns a value, here 42; the other gives an empty optional, so the caller can tell "not
// handled" from a handled result of 0.
TEST_F(TesseraViewControllerTest, TopLevelMessagesHandledOnlyWhenTheEngineSaysSo) {
  TesseraViewController controller(800, 600, TesseraProject(L"data"));
  tessera_driver::SetHandledWindowMessage(0x0100, 42);
  auto handled = controller.HandleTopLevelWindowProc(nullptr, 0x0100, 1, 2);
  ASSERT_TRUE(handled.has_value());
  EXPECT_EQ(*handled, 42);
  EXPECT_FALSE(controller.HandleTopLevelWindowProc(nullptr, 0x001D, 0, 0).has_value());
  EXPECT_EQ(tessera_driver::OfferedWindowMessages(), (std::vector<UINT>{0x0100, 0x001D}));
}

TEST_F(TesseraViewControllerTest, RedrawAndFontReloadReachTheEngine) {
  TesseraViewController controller(800, 600, TesseraProject(L"data"));
  controller.ForceRedraw();
  controller.engine()->ReloadSystemFonts();
  // The fixture reset the counters before this test, so each value of 1 comes from the single call
  // above.
  const auto counters = tessera_driver::GetCounters();
  EXPECT_EQ(counters.force_redraws, 1);
  EXPECT_EQ(counters.font_reloads, 1);
}

}  // namespace
}  // namespace tessera
