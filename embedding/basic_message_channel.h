// BasicMessageChannel: whole values exchanged on a named channel through a message codec.
#ifndef EMBEDDING_BASIC_MESSAGE_CHANNEL_H_
#define EMBEDDING_BASIC_MESSAGE_CHANNEL_H_

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "embedding/binary_messenger.h"
#include "embedding/message_codec.h"
#include "embedding/message_reply.h"

namespace tessera {

// Holds the messenger and codec without owning them; only the handler closure
// it installs must outlive SetMessageHandler, so the channel object itself may
// be discarded afterwards. Platform thread only.
template <typename T>
class BasicMessageChannel {
 public:
  BasicMessageChannel(BinaryMessenger* messenger, const std::string& name, const MessageCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  // Sends `message` with no reply expected.
  void Send(const T& message) const {
    std::unique_ptr<std::vector<uint8_t>> bytes = codec_->EncodeMessage(message);
    messenger_->Send(name_, bytes->data(), bytes->size());
  }

  // Sends `message`; `reply` receives the UI side's raw answer (see BinaryMessenger::Send).
  void Send(const T& message, BinaryReply reply) const {
    std::unique_ptr<std::vector<uint8_t>> bytes = codec_->EncodeMessage(message);
    messenger_->Send(name_, bytes->data(), bytes->size(), std::move(reply));
  }

  // Installs `handler` for the channel (replacing an earlier one), or removes
  // the channel's handler when `handler` is empty. An undecodable message is
  // reported on standard error and answered with the empty reply.
  void SetMessageHandler(const MessageHandler<T>& handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const MessageCodec<T>* codec = codec_;
    std::string channel_name = name_;
    BinaryMessageHandler binary_handler = [handler, codec, channel_name](
                                              const uint8_t* message, size_t message_size, BinaryReply reply) {
      std::unique_ptr<T> value = codec->DecodeMessage(message, message_size);
      if (!value) {
        std::cerr << "Unable to decode message on channel " << channel_name << std::endl;
        reply(nullptr, 0);
        return;
      }
      MessageReply<T> message_reply = [reply, codec](const T& response) {
        std::unique_ptr<std::vector<uint8_t>> bytes = codec->EncodeMessage(response);
        reply(bytes->data(), bytes->size());
      };
      handler(*value, message_reply);
    };
    messenger_->SetMessageHandler(name_, std::move(binary_handler));
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MessageCodec<T>* codec_;
};

}  // namespace tessera

#endif  // EMBEDDING_BASIC_MESSAGE_CHANNEL_H_
