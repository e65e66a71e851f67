// Clock: the system clock and the process-wide override for tests.
#include "nimbus/auth/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

#include "nimbus/sched/semaphore.h"

namespace nimbus::auth {
namespace {

class SystemClock : public Clock {
 public:
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  bool WaitUntil(Semaphore& semaphore, std::int64_t deadline_ms) override {
    // Waits in slices no longer than the semaphore's int range; a moved system clock
    // is noticed at the next slice.
    for (;;) {
      const std::int64_t left = deadline_ms - NowMs();
      if (left <= 0) return semaphore.TryWait();
      const int slice = static_cast<int>(
          std::min<std::int64_t>(left, std::numeric_limits<int>::max()));
      if (semaphore.TimedWait(slice)) return true;
    }
  }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& GetClock() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : g_system_clock;
}

void SetClockForTesting(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace nimbus::auth
