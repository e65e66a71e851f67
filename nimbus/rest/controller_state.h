// Progress shared between a transfer's controller and its transfer record.
#pragma once

#include <cstdint>
#include <mutex>

namespace nimbus::rest {

// Guarded by `mutex`; the thread driving the transfer writes the counts and clears
// `active` when it ends, the controller reads them from any thread.
struct ControllerState {
  std::mutex mutex;
  bool is_download = false;
  bool paused = false;
  bool active = true;
  std::int64_t transferred_bytes = 0;
  std::int64_t total_bytes = 0;
};

}  // namespace nimbus::rest
