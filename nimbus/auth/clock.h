// Clock: the time source of token expiry checks and the refresh worker.
#pragma once

#include <cstdint>

namespace nimbus {
class Semaphore;
}  // namespace nimbus

namespace nimbus::auth {

// Wall-clock time plus a wait bounded by it, so tests can move time instead of waiting.
// Implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t NowMs() = 0;
  // Blocks until `semaphore` yields a count (true) or this clock reaches `deadline_ms`
  // (false). Never blocks when the deadline has passed and no count is there.
  virtual bool WaitUntil(Semaphore& semaphore, std::int64_t deadline_ms) = 0;
};

// The clock in use: the system clock unless a test installed another. Any thread.
Clock& GetClock();

// Installs `clock` (null: the system clock again). The clock must outlive every use;
// tests install it before creating an Auth and restore it after tearing it down.
void SetClockForTesting(Clock* clock);

}  // namespace nimbus::auth
