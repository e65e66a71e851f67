// UI application stand-in: the script's system browser, played for the host's next "open" of a
// page (the browser step).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "provider_page_play.h"

namespace tessera_standin {

// Where the host opens pages: the Win32 stand-in's ShellExecuteW on Linux. `open` gets each
// "open" of a URL (UTF-8) on the host's calling thread and answers whether it took it. False,
// and *why set, where the host's calls reach the real system (Windows). Null removes it.
// Platform thread.
bool HookSystemBrowser(std::function<bool(const std::string& url)> open, std::string* why);

class SystemBrowserPlayer {
 public:
  SystemBrowserPlayer() = default;
  // Removes the hook; waits for a play that is still running (bounded by its timeout).
  ~SystemBrowserPlayer();
  SystemBrowserPlayer(const SystemBrowserPlayer&) = delete;
  SystemBrowserPlayer& operator=(const SystemBrowserPlayer&) = delete;

  // Plays `choice` on the first page the host opens from now on, on a worker thread of its own
  // (the platform thread is busy: the call that started the sign-in waits there), within
  // `timeout`. A page that is not http on this machine is refused (the host's open fails) and
  // not fetched. False with *why when armed already or when the host cannot be hooked here.
  // Platform thread.
  bool Arm(const BrowserChoice& choice, std::chrono::milliseconds timeout, std::string* why);

  bool armed() const;
  // True once the host has opened a page since Arm. Any thread.
  bool opened() const;

  // Ends the armed play: waits until `deadline` for the opened page's play and gives its
  // outcome, or an outcome that fails when the host opened nothing or the play did not end in
  // time. Disarms and removes the hook. Platform thread; only while armed.
  BrowserOutcome Settle(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  void Release();

  std::shared_ptr<Shared> shared_;  // while armed; the hook holds it too
};

}  // namespace tessera_standin
