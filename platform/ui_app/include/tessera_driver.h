// UI application stand-in: the UI-side driver, through which tests drive the host as the UI application would.
//
// It sends through the engine's testing interface (tessera_testing.h, included here, whose
// names share this namespace) and acts on the current engine. Send, Listen and Cancel run
// the host's handler on the calling thread, which should be the platform thread (the
// engine's creator): the host answers there only. A Call's waits made on the platform
// thread run a nested message loop, so the host's work handed to that thread goes on
// while the UI side waits, as it would with the UI application on a thread of its own;
// waits on other threads just block.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tessera_testing.h"

namespace tessera_driver {

struct CallState;

// One message the UI side sent to the host. Copies share the same state.
class Call {
 public:
  explicit Call(std::shared_ptr<CallState> state);
  ReplyStatus status() const;
  // Blocks until the status leaves kPending or kWaitLimit passes; returns it.
  ReplyStatus Wait() const;
  // Blocks until the status leaves kPending or `deadline` passes; returns it. Any
  // thread; on the platform thread it dispatches messages meanwhile.
  ReplyStatus WaitUntil(std::chrono::steady_clock::time_point deadline) const;
  // The first response's bytes (empty until then).
  std::vector<uint8_t> reply() const;
  // How many responses the host sent for this message (the first one counts).
  int responses() const;
  // Where the first response came in the host's traffic: its place among host messages
  // and responses together (see HostMessage::order); 0 until it came.
  uint64_t reply_order() const;

 private:
  std::shared_ptr<CallState> state_;
};

// Delivers `bytes` on `channel` to the host's handler on this thread.
Call Send(std::string_view channel, std::vector<uint8_t> bytes);
// Standard method-call bytes: the name as a string value, then the encoded arguments.
std::vector<uint8_t> MethodCallBytes(std::string_view method, const std::vector<uint8_t>& encoded_arguments = {0x00});
// "listen" / "cancel" on an event channel with the given encoded arguments.
Call Listen(std::string_view channel, const std::vector<uint8_t>& encoded_arguments = {0x00});
Call Cancel(std::string_view channel, const std::vector<uint8_t>& encoded_arguments = {0x00});

}  // namespace tessera_driver
