// TesseraView: the engine's view, a child window the host adopts.
#ifndef EMBEDDING_TESSERA_VIEW_H_
#define EMBEDDING_TESSERA_VIEW_H_

#include <windows.h>

#include "tessera_desktop.h"

namespace tessera {

// Does not own the view; the embedder destroys it with its view controller.
class TesseraView {
 public:
  explicit TesseraView(TesseraDesktopViewRef view) : view_(view) {}
  TesseraView(const TesseraView&) = delete;
  TesseraView& operator=(const TesseraView&) = delete;

  // The view's window. Platform thread only.
  HWND GetNativeWindow() const;

 private:
  TesseraDesktopViewRef view_;
};

}  // namespace tessera

#endif  // EMBEDDING_TESSERA_VIEW_H_
