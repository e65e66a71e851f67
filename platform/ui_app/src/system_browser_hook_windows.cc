// UI application stand-in: on Windows the host's ShellExecuteW reaches the system's own shell,
// which opens the real browser: there is nothing to hook.
#include "system_browser_player.h"

namespace tessera_standin {

bool HookSystemBrowser(std::function<bool(const std::string& url)> open, std::string* why) {
  if (!open) return true;
  *why = "the browser step plays the Win32 stand-in's ShellExecuteW: on Windows the system's shell opens pages";
  return false;
}

}  // namespace tessera_standin
