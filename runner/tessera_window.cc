// TesseraWindow: engine start, plugin registration, view adoption and first-frame show.
#include "runner/tessera_window.h"

#include <optional>

#include "runner/plugin_registrant.h"

TesseraWindow::TesseraWindow(const tessera::TesseraProject& project) : project_(project) {}

TesseraWindow::~TesseraWindow() { tessera_controller_.reset(); }

bool TesseraWindow::OnCreate() {
  if (!Win32Window::OnCreate()) return false;

  RECT frame = GetClientArea();

  // The size here is physical pixels.
  tessera_controller_ = std::make_unique<tessera::TesseraViewController>(frame.right - frame.left,
                                                                         frame.bottom - frame.top, project_);
  if (!tessera_controller_->engine() || !tessera_controller_->view()) return false;
  RegisterPlugins(tessera_controller_->engine());
  SetChildContent(tessera_controller_->view()->GetNativeWindow());

  tessera_controller_->engine()->SetNextFrameCallback([&]() { this->Show(); });

  // A redraw makes sure a first frame comes, and with it the Show above.
  tessera_controller_->ForceRedraw();

  return true;
}

void TesseraWindow::OnDestroy() {
  if (tessera_controller_) tessera_controller_ = nullptr;

  Win32Window::OnDestroy();
}

LRESULT TesseraWindow::MessageHandler(HWND hwnd, UINT const message, WPARAM const wparam,
                                      LPARAM const lparam) noexcept {
  // The engine sees top-level messages first.
  if (tessera_controller_) {
    std::optional<LRESULT> result = tessera_controller_->HandleTopLevelWindowProc(hwnd, message, wparam, lparam);
    if (result) return *result;
  }

  switch (message) {
    case WM_FONTCHANGE:
      if (tessera_controller_) tessera_controller_->engine()->ReloadSystemFonts();
      break;
  }

  return Win32Window::MessageHandler(hwnd, message, wparam, lparam);
}
