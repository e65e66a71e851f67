// UI application stand-in: the UI-side driver.
#include "tessera_driver.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tessera_driver {

// The state of one call, and where the engine reports its responses.
struct CallState : HostResponseSink {
  mutable std::mutex mu;
  std::condition_variable cv;
  ReplyStatus status = ReplyStatus::kPending;
  std::vector<uint8_t> reply;
  int responses = 0;
  uint64_t reply_order = 0;

  void Responded(const uint8_t* data, size_t size, uint64_t order) override {
    std::lock_guard lock(mu);
    ++responses;
    if (status != ReplyStatus::kPending) return;
    if (size != 0) reply.assign(data, data + size);
    reply_order = order;
    status = ReplyStatus::kReplied;
    cv.notify_all();
  }

  void EngineGone() override {
    std::lock_guard lock(mu);
    if (status != ReplyStatus::kPending) return;
    status = ReplyStatus::kEngineGone;
    cv.notify_all();
  }
};

Call::Call(std::shared_ptr<CallState> state) : state_(std::move(state)) {}

ReplyStatus Call::status() const {
  std::lock_guard lock(state_->mu);
  return state_->status;
}

ReplyStatus Call::Wait() const { return WaitUntil(std::chrono::steady_clock::now() + kWaitLimit); }

ReplyStatus Call::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  // The answer can only come from the platform thread: waiting there, it must keep turning.
  if (OnPlatformThread()) {
    PumpMessagesUntil(deadline, [this] { return status() != ReplyStatus::kPending; });
    return status();
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait_until(lock, deadline, [&] { return state_->status != ReplyStatus::kPending; });
  return state_->status;
}

std::vector<uint8_t> Call::reply() const {
  std::lock_guard lock(state_->mu);
  return state_->reply;
}

int Call::responses() const {
  std::lock_guard lock(state_->mu);
  return state_->responses;
}

uint64_t Call::reply_order() const {
  std::lock_guard lock(state_->mu);
  return state_->reply_order;
}

namespace {

void AppendString(std::vector<uint8_t>& out, std::string_view s) {
  out.push_back(7);  // string value
  const size_t n = s.size();
  if (n < 254) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(254);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
  } else {
    out.push_back(255);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

Call Send(std::string_view channel, std::vector<uint8_t> bytes) {
  auto call = std::make_shared<CallState>();
  const ReplyStatus delivered = DeliverToHost(channel, bytes, call);
  if (delivered != ReplyStatus::kPending) {
    std::lock_guard lock(call->mu);
    call->status = delivered;
  }
  return Call(call);
}

std::vector<uint8_t> MethodCallBytes(std::string_view method, const std::vector<uint8_t>& encoded_arguments) {
  std::vector<uint8_t> out;
  AppendString(out, method);
  out.insert(out.end(), encoded_arguments.begin(), encoded_arguments.end());
  return out;
}

Call Listen(std::string_view channel, const std::vector<uint8_t>& encoded_arguments) {
  return Send(channel, MethodCallBytes("listen", encoded_arguments));
}

Call Cancel(std::string_view channel, const std::vector<uint8_t>& encoded_arguments) {
  return Send(channel, MethodCallBytes("cancel", encoded_arguments));
}

}  // namespace tessera_driver
