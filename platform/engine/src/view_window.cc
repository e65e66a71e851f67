// Engine stand-in: the view window; frames arrive through the message loop.
#include "view_window.h"

#include <utility>

namespace tessera_standin {

struct ViewSide {
  bool frame_pending = false;
  std::shared_ptr<tessera_driver::UiSession> session;  // the UI application's, if any
};

namespace {

constexpr UINT kFrameMessage = WM_APP + 0x100;
constexpr wchar_t kViewClass[] = L"TESSERA_STANDIN_VIEW";

TesseraDesktopViewController* ControllerOf(HWND hwnd) {
  return reinterpret_cast<TesseraDesktopViewController*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void RunFrame(TesseraDesktopViewController* controller) {
  TesseraDesktopVoidCallback callback = nullptr;
  void* data = nullptr;
  {
    auto& g = State();
    std::lock_guard lock(g.mu);
    TesseraDesktopEngine* engine = controller->engine;
    if (!engine->running) return;
    ++g.counters.frames;
    callback = std::exchange(engine->next_frame, nullptr);
    data = std::exchange(engine->next_frame_data, nullptr);
  }
  if (callback != nullptr) callback(data);
}

LRESULT ViewProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  TesseraDesktopViewController* controller = ControllerOf(hwnd);
  if (controller == nullptr || !controller->side) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case kFrameMessage: {
      // Held for the whole message: the frame callback may lead the host to destroy the controller.
      std::shared_ptr<ViewSide> side = controller->side;
      side->frame_pending = false;
      RunFrame(controller);
      if (std::shared_ptr<tessera_driver::UiSession> session = side->session) session->FrameShown();
      return 0;
    }
    case WM_CLOSE:
      return 0;  // the view goes with its controller, not on request
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

bool AttachView(TesseraDesktopViewController* controller) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ViewProc;
    wc.lpszClassName = kViewClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return false;
  HWND hwnd = CreateWindowExW(0, kViewClass, L"", 0, 0, 0, controller->width, controller->height, nullptr, nullptr,
                              nullptr, nullptr);
  if (hwnd == nullptr) return false;
  controller->view.hwnd = hwnd;
  controller->side = std::make_shared<ViewSide>();
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller));
  tessera_driver::UiApplication* application;
  std::vector<std::string> arguments;
  {
    std::lock_guard lock(State().mu);
    application = State().ui_application;
    arguments = controller->engine->properties.entry_point_arguments;
  }
  if (application != nullptr) controller->side->session = application->Start(hwnd, arguments);
  ScheduleFrame(controller);
  return true;
}

void DetachView(TesseraDesktopViewController* controller) {
  HWND hwnd = std::exchange(controller->view.hwnd, nullptr);
  if (hwnd != nullptr) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
  if (controller->side) {
    if (auto session = std::exchange(controller->side->session, nullptr)) session->ViewEnded();
  }
  controller->side.reset();
}

void ScheduleFrame(TesseraDesktopViewController* controller) {
  if (!controller->side || controller->side->frame_pending) return;
  if (PostMessageW(controller->view.hwnd, kFrameMessage, 0, 0)) controller->side->frame_pending = true;
}

}  // namespace tessera_standin
