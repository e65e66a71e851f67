// TesseraWindow: the top-level window that hosts the engine's view and registers the plugins.
#ifndef RUNNER_TESSERA_WINDOW_H_
#define RUNNER_TESSERA_WINDOW_H_

#include <memory>

#include "embedding/tessera_project.h"
#include "embedding/tessera_view_controller.h"
#include "runner/win32_window.h"

// Main thread only.
class TesseraWindow : public Win32Window {
 public:
  // Copies the project; the engine starts only when the native window is created.
  explicit TesseraWindow(const tessera::TesseraProject& project);
  ~TesseraWindow() override;

 protected:
  // Starts the engine at the client area's size, registers the plugins, adopts the
  // view and shows the window at the first frame. False when the engine or the view
  // could not be created.
  bool OnCreate() override;
  // Releases the view controller (which ends the engine).
  void OnDestroy() override;
  // Offers each message to the engine first; reloads fonts on WM_FONTCHANGE.
  LRESULT MessageHandler(HWND window, UINT const message, WPARAM const wparam,
                         LPARAM const lparam) noexcept override;

 private:
  tessera::TesseraProject project_;
  std::unique_ptr<tessera::TesseraViewController> tessera_controller_;
};

#endif  // RUNNER_TESSERA_WINDOW_H_
