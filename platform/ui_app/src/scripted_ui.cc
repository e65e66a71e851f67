// UI application stand-in: the scripted UI side; steps arrive through the message loop.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessera_testing.h"
#include "tessera_ui_script.h"
#include "ui_script.h"

namespace tessera_standin {
namespace {

constexpr UINT kScriptStepMessage = WM_APP + 0x101;
constexpr wchar_t kStepClass[] = L"TESSERA_STANDIN_SCRIPT";
constexpr std::size_t kMaxScriptBytes = 1 << 20;

std::mutex result_mu;
std::optional<int> script_result;

void SetResult(int result) {
  std::lock_guard lock(result_mu);
  script_result = result;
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

// The script of one view: read when the view starts, run one step per message on a
// message-only window of its own from the first frame on.
class ScriptSession final : public tessera_driver::UiSession, public std::enable_shared_from_this<ScriptSession> {
 public:
  ScriptSession(HWND view, HWND steps) : view_(view), steps_(steps) {
    SetWindowLongPtrW(steps_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~ScriptSession() override {
    SetWindowLongPtrW(steps_, GWLP_USERDATA, 0);
    DestroyWindow(steps_);
  }
  ScriptSession(const ScriptSession&) = delete;
  ScriptSession& operator=(const ScriptSession&) = delete;

  // Reads the script `path` names; a bad one is reported and closes the window after the first frame.
  void Load(const std::string& path) {
    // Failed until it has run to its end: a window closed early must not pass.
    SetResult(tessera_driver::kScriptFailed);
    auto unusable = [&](const std::string& where_and_why) {
      std::cerr << "script " << (path.empty() ? std::string("\"\"") : path) << ":" << where_and_why << std::endl;
      SetResult(tessera_driver::kScriptUnusable);
      bad_script_ = true;
    };
    if (path.empty()) return unusable(" --script needs a path");
    std::string why;
    std::optional<std::string> text = ReadScript(path, &why);
    if (!text) return unusable(" " + why);
    std::string error;
    std::optional<Script> script = ParseScript(*text, &error);
    if (!script) return unusable(error);
    if (script->steps.empty()) return unusable(" holds no steps");
    script_ = std::make_unique<ScriptRunner>(std::move(*script), path);
  }

  void FrameShown() override {
    if (bad_script_) {
      bad_script_ = false;
      CloseTopLevel();
    } else if (script_ && !started_) {
      started_ = true;
      PostMessageW(steps_, kScriptStepMessage, 0, 0);
    }
  }

  void ViewEnded() override {
    detached_ = true;
    // A step in progress finishes the script itself once it returns.
    if (script_ && !in_step_) Finish();
  }

  static LRESULT CALLBACK StepProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* session = reinterpret_cast<ScriptSession*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message != kScriptStepMessage || session == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    // Held for the whole step: it may lead the host to destroy the view, and the engine
    // to let go of the session.
    std::shared_ptr<ScriptSession> self = session->shared_from_this();
    self->Step();
    return 0;
  }

 private:
  void Step() {
    if (!script_ || finished_ || detached_) return;
    in_step_ = true;
    const bool more = script_->Step();
    in_step_ = false;
    if (detached_) {
      Finish();
    } else if (more) {
      PostMessageW(steps_, kScriptStepMessage, 0, 0);
    } else {
      Finish();
      CloseTopLevel();
    }
  }

  // The UI application is done: it closes the top-level window, as a user would.
  void CloseTopLevel() {
    // The root, not GetParent: the host adopts the view with SetParent alone, and Windows
    // answers GetParent only for WS_CHILD windows.
    PostMessageW(GetAncestor(view_, GA_ROOT), WM_CLOSE, 0, 0);
  }

  // Prints and keeps the script's outcome. A script whose window went before its end failed.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    script_->Stop("the window closed before this step");
    const int result = script_->result();
    SetResult(result);
    std::cout << (result == 0 ? "script passed" : "script failed") << std::endl;
  }

  HWND view_;
  HWND steps_;  // owned
  std::unique_ptr<ScriptRunner> script_;
  bool bad_script_ = false;
  bool started_ = false;
  bool in_step_ = false;   // a step is running: the view may go meanwhile
  bool finished_ = false;  // its outcome is printed and kept
  bool detached_ = false;  // the view and its controller are gone
};

class ScriptedUi final : public tessera_driver::UiApplication {
 public:
  std::shared_ptr<tessera_driver::UiSession> Start(HWND view, const std::vector<std::string>& arguments) override {
    std::optional<std::string> path = ScriptPath(arguments);
    if (!path) return nullptr;
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &ScriptSession::StepProc;
      wc.lpszClassName = kStepClass;
      return RegisterClassW(&wc) != 0;
    }();
    HWND steps = registered ? CreateWindowExW(0, kStepClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                              nullptr)
                            : nullptr;
    if (steps == nullptr) {
      std::cerr << "script " << *path << ": cannot run: no window for its steps" << std::endl;
      SetResult(tessera_driver::kScriptFailed);
      PostMessageW(GetAncestor(view, GA_ROOT), WM_CLOSE, 0, 0);
      return nullptr;
    }
    auto session = std::make_shared<ScriptSession>(view, steps);
    session->Load(*path);
    return session;
  }
};

}  // namespace
}  // namespace tessera_standin

namespace tessera_driver {

void InstallScriptedUi() {
  static tessera_standin::ScriptedUi* const application = new tessera_standin::ScriptedUi();  // lives to exit
  InstallUiApplication(application);
}

std::optional<int> ScriptResult() {
  std::lock_guard lock(tessera_standin::result_mu);
  return tessera_standin::script_result;
}

}  // namespace tessera_driver
