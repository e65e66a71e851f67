// Engine stand-in: the UI side's waits keep the platform thread's messages flowing.
#pragma once

#include <chrono>
#include <functional>

namespace tessera_standin {

// True when the calling thread is the platform thread of a live engine. Any thread.
bool OnPlatformThread();

// A nested message loop: dispatches the calling thread's messages until `done` holds
// or `deadline` passes, and returns done(). `done` is checked before each message; it
// must not need the caller's locks. A WM_QUIT is posted again for the outer loop and
// ends the wait. Platform thread.
bool PumpMessagesUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

}  // namespace tessera_standin
