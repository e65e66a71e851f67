// Engine stand-in: the nested message loop of the UI side's waits.
#include <windows.h>

#include <algorithm>
#include <thread>

#include "standin.h"

namespace tessera_driver {

bool OnPlatformThread() {
  auto& g = tessera_standin::State();
  std::lock_guard lock(g.mu);
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(g.engines.begin(), g.engines.end(),
                     [&](const TesseraDesktopEngine* engine) { return engine->messenger->platform_thread == self; });
}

bool PumpMessagesUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
  using std::chrono::milliseconds;
  for (;;) {
    if (done()) return true;
    MSG msg{};
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    // Every state change the caller waits for happens on this thread while it handles a
    // message, so waking for new messages (or the deadline) is enough.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
    const DWORD wait = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace tessera_driver
