// Optional handle on a running transfer: pause, resume, cancel, progress.
#pragma once

#include <cstdint>

namespace nimbus::rest {

// Every operation may be called from any thread while the transfer runs; after it
// has ended they do nothing (and report the last known counts).
class Controller {
 public:
  virtual ~Controller() = default;

  // Asks the background thread to pause / resume the transfer. False when it has
  // already ended.
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool IsPaused() = 0;
  // Asks the background thread to end the transfer as cancelled (status 204,
  // both halves marked failed). False when it has already ended.
  virtual bool Cancel() = 0;
  // Transferred ÷ total bytes, 0 while the total is unknown.
  virtual float Progress() = 0;
  virtual std::int64_t TotalBytes() = 0;
  virtual std::int64_t TransferredBytes() = 0;
};

}  // namespace nimbus::rest
