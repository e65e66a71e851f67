// Test helper: waiting for an auth future, bounded so a hang fails the test.
#pragma once

#include <memory>

#include "nimbus/future/future.h"
#include "nimbus/sched/semaphore.h"

namespace nimbus::auth::testing {

// Waits for `future` to leave the pending state; false when it is invalid or still
// pending after 30 s (a hang is a failure, never a stuck test).
inline bool Await(const FutureBase& future) {
  if (future.status() == kFutureStatusInvalid) return false;
  auto done = std::make_shared<Semaphore>(0);
  future.AddOnCompletion([done](const FutureBase&) { done->Post(); });
  return done->TimedWait(30000);
}

}  // namespace nimbus::auth::testing
