// A transport for auth tests that performs requests for real but can hold one reply back,
// so a test acts while the server has answered and the client has not yet seen it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "nimbus/rest/transport.h"
#include "nimbus/rest/transport_curl.h"
#include "nimbus/sched/semaphore.h"

namespace nimbus::auth::testing {

// Install with AuthPlatformState::set_transport while no job runs; the Auth owns it then.
class HeldReplyTransport : public rest::Transport {
 public:
  HeldReplyTransport() : inner_(rest::CreateTransport()) {}

  // The next request whose URL contains `fragment` is performed, then its reply is held
  // until Release (or 30 s). Any thread.
  void HoldNext(std::string fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    fragment_ = std::move(fragment);
  }
  // Waits until a reply is held; false after 30 s.
  bool AwaitHeld() { return held_.TimedWait(30000); }
  void Release() { release_.Post(); }

  void PerformInternal(rest::Request* request, rest::Response* response,
                       std::unique_ptr<rest::Controller>* controller) override {
    inner_->PerformInternal(request, response, controller);
    bool hold = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold = !fragment_.empty() && request->url().find(fragment_) != std::string::npos;
      if (hold) fragment_.clear();
    }
    if (!hold) return;
    held_.Post();
    (void)release_.TimedWait(30000);
  }

 private:
  std::unique_ptr<rest::Transport> inner_;
  std::mutex mutex_;
  std::string fragment_;  // guarded by mutex_
  Semaphore held_{0};
  Semaphore release_{0};
};

}  // namespace nimbus::auth::testing
