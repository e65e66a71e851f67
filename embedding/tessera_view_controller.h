// TesseraViewController: the engine's view controller, which runs the engine and owns its view.
#ifndef EMBEDDING_TESSERA_VIEW_CONTROLLER_H_
#define EMBEDDING_TESSERA_VIEW_CONTROLLER_H_

#include <windows.h>

#include <memory>
#include <optional>

#include "embedding/tessera_engine.h"
#include "embedding/tessera_project.h"
#include "embedding/tessera_view.h"
#include "tessera_desktop.h"

namespace tessera {

// Platform thread only.
class TesseraViewController {
 public:
  // Creates the engine and the view controller at `width` × `height` physical
  // pixels; the controller takes over and runs the engine. On failure prints
  // "Failed to create view controller." and has no view.
  TesseraViewController(int width, int height, const TesseraProject& project);
  // Ends the engine (registrars and their plugins go with it).
  ~TesseraViewController();
  TesseraViewController(const TesseraViewController&) = delete;
  TesseraViewController& operator=(const TesseraViewController&) = delete;

  TesseraEngine* engine() const { return engine_.get(); }
  // Null when creation failed.
  TesseraView* view() const { return view_.get(); }

  void ForceRedraw();

  // Offers a top-level window message to the engine; the result when it
  // consumed the message, else nothing.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  TesseraDesktopViewControllerRef controller_ = nullptr;
  std::shared_ptr<TesseraEngine> engine_;
  std::unique_ptr<TesseraView> view_;
};

}  // namespace tessera

#endif  // EMBEDDING_TESSERA_VIEW_CONTROLLER_H_
