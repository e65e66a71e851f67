// BinaryMessengerImpl: handler table, sends, and the one-shot cross-thread reply.
#include "embedding/binary_messenger_impl.h"

#include <iostream>
#include <utility>
#include <vector>

namespace tessera {
namespace {

// Sends `response` unless the engine ended. Platform thread. Under the lock, so the
// engine cannot end between the check and the response.
void SendResponseIfAvailable(TesseraDesktopMessengerRef messenger, const TesseraDesktopMessageResponseHandle* handle,
                             const uint8_t* data, size_t size) {
  TesseraDesktopMessengerLock(messenger);
  if (TesseraDesktopMessengerIsAvailable(messenger)) TesseraDesktopMessengerSendResponse(messenger, handle, data, size);
  TesseraDesktopMessengerUnlock(messenger);
}

// Shared by every copy of one BinaryReply. The counted messenger reference
// keeps the embedder's messenger alive until the last copy is gone; the
// response handle is read and cleared only under the messenger lock.
class ReplyState : public std::enable_shared_from_this<ReplyState> {
 public:
  ReplyState(TesseraDesktopMessengerRef messenger, const TesseraDesktopMessageResponseHandle* handle,
             std::shared_ptr<PlatformTaskQueue> queue)
      : messenger_(TesseraDesktopMessengerAddRef(messenger)), handle_(handle), queue_(std::move(queue)) {}
  ~ReplyState() { TesseraDesktopMessengerRelease(messenger_); }
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  void Respond(const uint8_t* data, size_t size) {
    // The handle is claimed at the call, so a duplicate is reported to its caller at
    // once, whichever thread the first call was made on.
    const TesseraDesktopMessageResponseHandle* handle = nullptr;
    bool duplicate = false;
    TesseraDesktopMessengerLock(messenger_);
    if (TesseraDesktopMessengerIsAvailable(messenger_)) {
      handle = std::exchange(handle_, nullptr);
      duplicate = handle == nullptr;
    }
    TesseraDesktopMessengerUnlock(messenger_);
    // One insertion, so lines from replies on several threads do not interleave.
    if (duplicate) std::cerr << "Error: Response can be set only once. Ignoring duplicate response.\n" << std::flush;
    if (handle == nullptr) return;
    if (queue_->IsIdleOnPlatformThread()) {
      SendResponseIfAvailable(messenger_, handle, data, size);
      return;
    }
    queue_->Post([self = shared_from_this(), handle, bytes = std::vector<uint8_t>(data, data + size)] {
      SendResponseIfAvailable(self->messenger_, handle, bytes.empty() ? nullptr : bytes.data(), bytes.size());
    });
  }

 private:
  TesseraDesktopMessengerRef messenger_;
  const TesseraDesktopMessageResponseHandle* handle_;
  const std::shared_ptr<PlatformTaskQueue> queue_;
};

// What the handler table stores for a channel: the one handler object, shared
// so that a message being handled keeps it alive when the handler replaces or
// removes itself, while its state carries over from message to message.
struct SharedHandler {
  std::shared_ptr<BinaryMessageHandler> handler;
  std::shared_ptr<PlatformTaskQueue> queue;  // where this messenger's replies go out
  void operator()(const uint8_t* message, size_t size, BinaryReply reply) const {
    std::shared_ptr<BinaryMessageHandler> keep = handler;
    (*keep)(message, size, std::move(reply));
  }
};

void ForwardReply(const uint8_t* data, size_t size, void* user_data) {
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
  (*reply)(data, size);
}

// The send itself. Platform thread.
void SendNow(TesseraDesktopMessengerRef messenger, const std::string& channel, const uint8_t* message,
             size_t message_size, BinaryReply reply) {
  if (!reply) {
    TesseraDesktopMessengerSend(messenger, channel.c_str(), message, message_size);
    return;
  }
  auto copy = std::make_unique<BinaryReply>(std::move(reply));
  if (TesseraDesktopMessengerSendWithReply(messenger, channel.c_str(), message, message_size, ForwardReply,
                                           copy.get())) {
    copy.release();  // now owned by the pending reply; ForwardReply frees it
  }
}

}  // namespace

BinaryMessengerImpl::BinaryMessengerImpl(TesseraDesktopMessengerRef messenger)
    : messenger_(messenger), platform_window_(PlatformTaskWindow::ForMessenger(messenger)) {}

BinaryMessengerImpl::~BinaryMessengerImpl() = default;

void BinaryMessengerImpl::Send(const std::string& channel, const uint8_t* message, size_t message_size,
                               BinaryReply reply) const {
  const std::shared_ptr<PlatformTaskQueue>& queue = platform_window_->queue();
  if (queue->IsIdleOnPlatformThread()) {
    SendNow(messenger_, channel, message, message_size, std::move(reply));
    return;
  }
  // The task holds the embedder's messenger, not this wrapper, which may be gone when it runs.
  std::shared_ptr<TesseraDesktopMessenger> held(TesseraDesktopMessengerAddRef(messenger_),
                                                &TesseraDesktopMessengerRelease);
  queue->Post([held, channel, bytes = std::vector<uint8_t>(message, message + message_size),
               reply = std::move(reply)]() mutable {
    // Ended while this waited: dropped, as a late reply is.
    if (!TesseraDesktopMessengerIsAvailable(held.get())) return;
    SendNow(held.get(), channel, bytes.empty() ? nullptr : bytes.data(), bytes.size(), std::move(reply));
  });
}

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  if (!handler) {
    handlers_.erase(channel);
    TesseraDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    return;
  }
  BinaryMessageHandler& stored = handlers_[channel];
  stored = SharedHandler{std::make_shared<BinaryMessageHandler>(std::move(handler)), platform_window_->queue()};
  TesseraDesktopMessengerSetCallback(messenger_, channel.c_str(), ForwardToHandler, &stored);
}

void BinaryMessengerImpl::ForwardToHandler(TesseraDesktopMessengerRef messenger,
                                           const TesseraDesktopMessage* message, void* user_data) {
  // Runs the shared handler object, not the table entry, so a handler that
  // replaces or removes itself keeps running safely.
  const auto* stored = static_cast<const BinaryMessageHandler*>(user_data)->target<SharedHandler>();
  auto state = std::make_shared<ReplyState>(messenger, message->response_handle, stored->queue);
  BinaryReply reply = [state](const uint8_t* data, size_t size) { state->Respond(data, size); };
  std::shared_ptr<BinaryMessageHandler> handler = stored->handler;
  (*handler)(message->message, message->message_size, std::move(reply));
}

}  // namespace tessera
