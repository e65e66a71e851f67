// Engine stand-in: the view window; frames and script steps arrive through the message loop.
#include "view_window.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <utility>

#include "tessera_ui_script.h"
#include "ui_script.h"

namespace tessera_standin {

struct ViewSide {
  bool frame_pending = false;
  std::unique_ptr<ScriptRunner> script;
  bool script_started = false;
  bool bad_script = false;
};

namespace {

constexpr UINT kFrameMessage = WM_APP + 0x100;
constexpr UINT kScriptStepMessage = WM_APP + 0x101;
constexpr wchar_t kViewClass[] = L"TESSERA_STANDIN_VIEW";
constexpr std::size_t kMaxScriptBytes = 1 << 20;

std::mutex result_mu;
std::optional<int> script_result;

void SetResult(int result) {
  std::lock_guard lock(result_mu);
  script_result = result;
}

TesseraDesktopViewController* ControllerOf(HWND hwnd) {
  return reinterpret_cast<TesseraDesktopViewController*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// The UI application is done: it closes the top-level window, as a user would.
void CloseTopLevel(HWND view) {
  // The root, not GetParent: the host adopts the view with SetParent alone, and Windows
  // answers GetParent only for WS_CHILD windows.
  PostMessageW(GetAncestor(view, GA_ROOT), WM_CLOSE, 0, 0);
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
  // Held for the whole message: a step may lead the host to destroy the controller.
  std::shared_ptr<ViewSide> side = controller->side;
  switch (message) {
    case kFrameMessage:
      side->frame_pending = false;
      RunFrame(controller);
      if (side->bad_script) {
        side->bad_script = false;
        CloseTopLevel(hwnd);
      } else if (side->script && !side->script_started) {
        side->script_started = true;
        PostMessageW(hwnd, kScriptStepMessage, 0, 0);
      }
      return 0;
    case kScriptStepMessage:
      if (!side->script) return 0;
      if (side->script->Step()) {
        PostMessageW(hwnd, kScriptStepMessage, 0, 0);
      } else {
        SetResult(side->script->result());
        std::cout << (side->script->result() == 0 ? "script passed" : "script failed") << std::endl;
        side->script.reset();
        CloseTopLevel(hwnd);
      }
      return 0;
    case WM_CLOSE:
      return 0;  // the view goes with its controller, not on request
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// The path after "--script", if the arguments name one.
std::optional<std::string> ScriptPath(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--script" && i + 1 < args.size()) return args[i + 1];
    if (args[i].rfind("--script=", 0) == 0) return args[i].substr(9);
  }
  return std::nullopt;
}

void LoadScript(TesseraDesktopViewController* controller, ViewSide* side) {
  std::optional<std::string> path;
  {
    std::lock_guard lock(State().mu);
    path = ScriptPath(controller->engine->properties.entry_point_arguments);
  }
  if (!path) return;
  auto unusable = [&](const std::string& why) {
    std::cerr << "script " << *path << ":" << why << std::endl;
    SetResult(tessera_driver::kScriptUnusable);
    side->bad_script = true;
  };
  std::ifstream in(*path, std::ios::binary);
  if (!in) return unusable(" cannot be read");
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScriptBytes) return unusable(" is larger than 1 MiB");
  }
  std::string error;
  std::optional<Script> script = ParseScript(text, &error);
  if (!script) return unusable(error);
  side->script = std::make_unique<ScriptRunner>(std::move(*script), *path);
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
  LoadScript(controller, controller->side.get());
  ScheduleFrame(controller);
  return true;
}

void DetachView(TesseraDesktopViewController* controller) {
  HWND hwnd = std::exchange(controller->view.hwnd, nullptr);
  if (hwnd != nullptr) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }
  controller->side.reset();
}

void ScheduleFrame(TesseraDesktopViewController* controller) {
  if (!controller->side || controller->side->frame_pending) return;
  if (PostMessageW(controller->view.hwnd, kFrameMessage, 0, 0)) controller->side->frame_pending = true;
}

}  // namespace tessera_standin

namespace tessera_driver {

std::optional<int> ScriptResult() {
  std::lock_guard lock(tessera_standin::result_mu);
  return tessera_standin::script_result;
}

}  // namespace tessera_driver
