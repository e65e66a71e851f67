// Engine stand-in: the view window; frames and script steps arrive through the message loop.
#include "view_window.h"

#include <filesystem>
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
  bool script_in_step = false;  // a step is running: the view may go meanwhile
  bool script_finished = false;  // its outcome is printed and kept
  bool detached = false;         // the controller and the view are gone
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

// Prints and keeps the script's outcome. A script whose window went before its end failed.
void FinishScript(ViewSide* side) {
  if (side->script_finished) return;
  side->script_finished = true;
  side->script->Stop("the window closed before this step");
  const int result = side->script->result();
  SetResult(result);
  std::cout << (result == 0 ? "script passed" : "script failed") << std::endl;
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
    case kScriptStepMessage: {
      if (!side->script || side->script_finished) return 0;
      side->script_in_step = true;
      const bool more = side->script->Step();
      side->script_in_step = false;
      if (side->detached) {
        FinishScript(side.get());
      } else if (more) {
        PostMessageW(hwnd, kScriptStepMessage, 0, 0);
      } else {
        FinishScript(side.get());
        CloseTopLevel(hwnd);
      }
      return 0;
    }
    case WM_CLOSE:
      return 0;  // the view goes with its controller, not on request
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// The path after the first "--script" (empty when nothing follows) or of the first
// "--script=<path>"; nothing when the arguments name no script.
std::optional<std::string> ScriptPath(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--script") return i + 1 < args.size() ? args[i + 1] : std::string();
    if (args[i].rfind("--script=", 0) == 0) return args[i].substr(9);
  }
  return std::nullopt;
}

// The file's text, or nothing with *why set. Only a readable regular file will do: a
// folder or a device would read as an empty script (or block).
std::optional<std::string> ReadScript(const std::string& path, std::string* why) {
  const std::u8string utf8(path.begin(), path.end());
  const std::filesystem::path file(utf8);
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    *why = "cannot be read: no such file";
    return std::nullopt;
  }
  if (error) {
    *why = "cannot be read: " + error.message();
    return std::nullopt;
  }
  if (status.type() != std::filesystem::file_type::regular) {
    *why = "is not a regular file";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *why = "cannot be read";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScriptBytes) {
      *why = "is larger than 1 MiB";
      return std::nullopt;
    }
  }
  if (in.bad()) {
    *why = "cannot be read";
    return std::nullopt;
  }
  return text;
}

void LoadScript(TesseraDesktopViewController* controller, ViewSide* side) {
  std::optional<std::string> path;
  {
    std::lock_guard lock(State().mu);
    path = ScriptPath(controller->engine->properties.entry_point_arguments);
  }
  if (!path) return;
  // Failed until it has run to its end: a window closed early must not pass.
  SetResult(tessera_driver::kScriptFailed);
  auto unusable = [&](const std::string& where_and_why) {
    std::cerr << "script " << (path->empty() ? std::string("\"\"") : *path) << ":" << where_and_why << std::endl;
    SetResult(tessera_driver::kScriptUnusable);
    side->bad_script = true;
  };
  if (path->empty()) return unusable(" --script needs a path");
  std::string why;
  std::optional<std::string> text = ReadScript(*path, &why);
  if (!text) return unusable(" " + why);
  std::string error;
  std::optional<Script> script = ParseScript(*text, &error);
  if (!script) return unusable(error);
  if (script->steps.empty()) return unusable(" holds no steps");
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
  if (const auto& side = controller->side) {
    side->detached = true;
    // A step in progress finishes the script itself once it returns.
    if (side->script && !side->script_in_step) FinishScript(side.get());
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
