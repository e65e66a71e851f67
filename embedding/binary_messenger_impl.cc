// BinaryMessengerImpl: handler table, sends, and the one-shot cross-thread reply.
#include "embedding/binary_messenger_impl.h"

#include <iostream>
#include <memory>
#include <utility>

namespace tessera {
namespace {

// Shared by every copy of one BinaryReply. The counted messenger reference
// keeps the embedder's messenger alive until the last copy is gone; the
// response handle is read and cleared only under the messenger lock.
class ReplyState {
 public:
  ReplyState(TesseraDesktopMessengerRef messenger, const TesseraDesktopMessageResponseHandle* handle)
      : messenger_(TesseraDesktopMessengerAddRef(messenger)), handle_(handle) {}
  ~ReplyState() { TesseraDesktopMessengerRelease(messenger_); }
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  void Respond(const uint8_t* data, size_t size) {
    bool duplicate = false;
    TesseraDesktopMessengerLock(messenger_);
    if (TesseraDesktopMessengerIsAvailable(messenger_)) {
      if (handle_ != nullptr) {
        TesseraDesktopMessengerSendResponse(messenger_, handle_, data, size);
        handle_ = nullptr;
      } else {
        duplicate = true;
      }
    }
    TesseraDesktopMessengerUnlock(messenger_);
    // One insertion, so lines from replies on several threads do not interleave.
    if (duplicate) std::cerr << "Error: Response can be set only once. Ignoring duplicate response.\n" << std::flush;
  }

 private:
  TesseraDesktopMessengerRef messenger_;
  const TesseraDesktopMessageResponseHandle* handle_;
};

// What the handler table stores for a channel: the one handler object, shared
// so that a message being handled keeps it alive when the handler replaces or
// removes itself, while its state carries over from message to message.
struct SharedHandler {
  std::shared_ptr<BinaryMessageHandler> handler;
  void operator()(const uint8_t* message, size_t size, BinaryReply reply) const {
    std::shared_ptr<BinaryMessageHandler> keep = handler;
    (*keep)(message, size, std::move(reply));
  }
};

void ForwardReply(const uint8_t* data, size_t size, void* user_data) {
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
  (*reply)(data, size);
}

}  // namespace

BinaryMessengerImpl::BinaryMessengerImpl(TesseraDesktopMessengerRef messenger) : messenger_(messenger) {}

BinaryMessengerImpl::~BinaryMessengerImpl() = default;

void BinaryMessengerImpl::Send(const std::string& channel, const uint8_t* message, size_t message_size,
                               BinaryReply reply) const {
  if (!reply) {
    TesseraDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
    return;
  }
  auto copy = std::make_unique<BinaryReply>(std::move(reply));
  if (TesseraDesktopMessengerSendWithReply(messenger_, channel.c_str(), message, message_size, ForwardReply,
                                           copy.get())) {
    copy.release();  // now owned by the pending reply; ForwardReply frees it
  }
}

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  if (!handler) {
    handlers_.erase(channel);
    TesseraDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    return;
  }
  BinaryMessageHandler& stored = handlers_[channel];
  stored = SharedHandler{std::make_shared<BinaryMessageHandler>(std::move(handler))};
  TesseraDesktopMessengerSetCallback(messenger_, channel.c_str(), ForwardToHandler, &stored);
}

void BinaryMessengerImpl::ForwardToHandler(TesseraDesktopMessengerRef messenger,
                                           const TesseraDesktopMessage* message, void* user_data) {
  auto state = std::make_shared<ReplyState>(messenger, message->response_handle);
  BinaryReply reply = [state](const uint8_t* data, size_t size) { state->Respond(data, size); };
  // Runs the shared handler object, not the table entry, so a handler that
  // replaces or removes itself keeps running safely.
  const auto* stored = static_cast<const BinaryMessageHandler*>(user_data)->target<SharedHandler>();
  std::shared_ptr<BinaryMessageHandler> handler = stored->handler;
  (*handler)(message->message, message->message_size, std::move(reply));
}

}  // namespace tessera
