// TesseraViewController: controller creation, redraw, window messages and teardown order.
#include "embedding/tessera_view_controller.h"

#include <iostream>

namespace tessera {

// Pairs an engine with the embedder's view controller and view. Construction creates the engine,
// gives its handle away and then either wraps the new view or leaves the controller and view null.
// Redraws and window messages test the controller first, so after a failed creation they do
// nothing. Teardown starts with the controller, which ends the engine, and only then drops the
// wrappers.
TesseraViewController::TesseraViewController(int width, int height, const TesseraProject& project)
    : engine_(std::make_shared<TesseraEngine>(project)) {
  controller_ = TesseraDesktopViewControllerCreate(width, height, engine_->RelinquishEngine());
  if (controller_ == nullptr) {
    // The embedder ended the engine it was handed.
    engine_->ForgetEndedEngine();
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
  view_ = std::make_unique<TesseraView>(TesseraDesktopViewControllerGetView(controller_));
}

TesseraViewController::~TesseraViewController() {
  if (controller_ != nullptr) TesseraDesktopViewControllerDestroy(controller_);
  view_.reset();
  // The wrapper gave up ownership in the constructor, so this does not destroy the engine a second
  // time.
  engine_.reset();
}

void TesseraViewController::ForceRedraw() {
  if (controller_ != nullptr) TesseraDesktopViewControllerForceRedraw(controller_);
}

std::optional<LRESULT> TesseraViewController::HandleTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                                                       LPARAM lparam) {
  if (controller_ == nullptr) return std::nullopt;
  LRESULT result = 0;
  if (TesseraDesktopViewControllerHandleTopLevelWindowProc(controller_, hwnd, message, wparam, lparam, &result)) {
    // The call's return value, not `result`, says the message was consumed: a result of 0 still
    // counts as handled.
    return result;
  }
  return std::nullopt;
}

}  // namespace tessera
