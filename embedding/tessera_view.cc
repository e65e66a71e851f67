// TesseraView: the view's native window.
#include "embedding/tessera_view.h"

namespace tessera {

HWND TesseraView::GetNativeWindow() const { return TesseraDesktopViewGetHWND(view_); }

}  // namespace tessera
