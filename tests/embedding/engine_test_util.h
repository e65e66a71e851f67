// Fixture for the wrapper tests: a running engine on the stand-in, driven from the UI side.
#ifndef TESTS_EMBEDDING_ENGINE_TEST_UTIL_H_
#define TESTS_EMBEDDING_ENGINE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>

#include "embedding/binary_messenger.h"
#include "embedding/tessera_project.h"
#include "embedding/tessera_view_controller.h"
#include "tessera_driver.h"

namespace tessera::testing_util {

// Starts an engine with a view controller before each test; the test thread
// plays the platform thread.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    tessera_driver::Reset();
    controller_ = std::make_unique<TesseraViewController>(800, 600, TesseraProject(L"data"));
  }
  ~EngineTest() override {
    controller_.reset();
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  }

  TesseraViewController* controller() const { return controller_.get(); }
  BinaryMessenger* messenger() const { return controller_->engine()->messenger(); }
  // Ends the engine the way closing the window does.
  void DestroyController() { controller_.reset(); }

 private:
  std::unique_ptr<TesseraViewController> controller_;
};

}  // namespace tessera::testing_util

#endif  // TESTS_EMBEDDING_ENGINE_TEST_UTIL_H_
