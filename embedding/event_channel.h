// EventChannel: a stream of events to the UI side, started and stopped by "listen" and "cancel".
#ifndef EMBEDDING_EVENT_CHANNEL_H_
#define EMBEDDING_EVENT_CHANNEL_H_

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "embedding/binary_messenger.h"
#include "embedding/event_sink.h"
#include "embedding/method_call.h"
#include "embedding/method_codec.h"
#include "embedding/stream_handler.h"

namespace tessera {

// Holds the messenger and codec without owning them; only the installed
// closure must outlive SetStreamHandler. Platform thread only.
template <typename T>
class EventChannel {
 public:
  EventChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  // Installs `handler` (replacing any earlier handler of the channel, which
  // starts over not listening), or removes the channel's handler when null.
  void SetStreamHandler(std::unique_ptr<StreamHandler<T>>&& handler) {
    // Removal only unregisters the channel; OnCancel is not called from here.
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    // BinaryMessageHandler needs a copyable closure, which a captured unique_ptr would prevent, so
    // ownership moves into a shared_ptr.
    std::shared_ptr<StreamHandler<T>> shared_handler(std::move(handler));
    // The members are copied into locals so that the closure does not capture `this`, and the
    // EventChannel may be destroyed while the handler stays installed. The codec and messenger are
    // still plain pointers and must outlive the closure and any sink it creates.
    const MethodCodec<T>* codec = codec_;
    std::string channel_name = name_;
    const BinaryMessenger* messenger = messenger_;
    // Shared so that every copy of the closure sees one state.
    auto listening = std::make_shared<bool>(false);
    BinaryMessageHandler binary_handler = [shared_handler, codec, channel_name, messenger, listening](
                                              const uint8_t* message, size_t message_size, BinaryReply reply) {
      // A message that does not decode gets an empty reply, and neither OnListen nor OnCancel
      // runs.
      std::unique_ptr<MethodCall<T>> call = codec->DecodeMethodCall(message, message_size);
      if (!call) {
        std::cerr << "Unable to construct method call from message on channel: " << channel_name << std::endl;
        reply(nullptr, 0);
        return;
      }
      std::unique_ptr<std::vector<uint8_t>> result;
      if (call->method_name() == "listen") {
        // A second "listen" without a "cancel" between them first ends the running stream, with
        // null arguments. An error from that is only logged, and the new "listen" goes ahead.
        if (*listening) {
          std::unique_ptr<StreamHandlerError<T>> error = shared_handler->OnCancel(nullptr);
          if (error) {
            std::cerr << "Failed to cancel existing stream: " << error->error_code << ", " << error->error_message
                      << ", ";
            if (error->error_details) {
              // T need not be printable, so only the address of the details is written.
              std::cerr << static_cast<const void*>(error->error_details.get());
            } else {
              std::cerr << 0;
            }
          }
        }
        *listening = true;
        // The handler takes ownership of the sink and can keep it to send events after this call
        // returns.
        auto sink = std::make_unique<EventSinkImplementation>(messenger, channel_name, codec);
        // OnListen runs before the reply below, so events it pushes synchronously are sent ahead
        // of the answer to "listen".
        std::unique_ptr<StreamHandlerError<T>> error = shared_handler->OnListen(call->arguments(), std::move(sink));
        result = error ? codec->EncodeErrorEnvelope(error->error_code, error->error_message,
                                                    error->error_details.get())
                       : codec->EncodeSuccessEnvelope();
      } else if (call->method_name() == "cancel") {
        // OnCancel is reached only while listening. For "listen", "cancel", "cancel", the last
        // call gets the error envelope and the handler is not told.
        if (*listening) {
          std::unique_ptr<StreamHandlerError<T>> error = shared_handler->OnCancel(call->arguments());
          result = error ? codec->EncodeErrorEnvelope(error->error_code, error->error_message,
                                                      error->error_details.get())
                         : codec->EncodeSuccessEnvelope();
          *listening = false;
        } else {
          result = codec->EncodeErrorEnvelope("error", "No active stream to cancel");
        }
      } else {
        // Any other method name gets an empty reply. The return is needed because `result` is
        // still null here and is dereferenced below.
        reply(nullptr, 0);
        return;
      }
      // Both the "listen" and "cancel" branches have set `result` by now, whether to a success or
      // an error envelope.
      reply(result->data(), result->size());
    };
    // Each installation carries a new `listening` flag, so a replacement handler does not inherit
    // a running stream.
    messenger_->SetMessageHandler(name_, std::move(binary_handler));
  }

 private:
  // Sends each event as one message on the channel, with no reply expected.
  class EventSinkImplementation : public EventSink<T> {
   public:
    EventSinkImplementation(const BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
        : messenger_(messenger), name_(name), codec_(codec) {}

   private:
    void SuccessInternal(const T* event) override {
      // A null event is passed on as it is; the codec then builds a success envelope without a
      // value.
      std::unique_ptr<std::vector<uint8_t>> bytes = codec_->EncodeSuccessEnvelope(event);
      messenger_->Send(name_, bytes->data(), bytes->size());
    }
    void ErrorInternal(const std::string& error_code, const std::string& error_message,
                       const T* error_details) override {
      std::unique_ptr<std::vector<uint8_t>> bytes =
          codec_->EncodeErrorEnvelope(error_code, error_message, error_details);
      messenger_->Send(name_, bytes->data(), bytes->size());
    }
    // Zero bytes instead of an envelope set the end of the stream apart from Success() with no
    // event, which still goes through the codec.
    void EndOfStreamInternal() override { messenger_->Send(name_, nullptr, 0); }

    const BinaryMessenger* messenger_;
    // An own copy of the name, since the sink can outlive both the channel object and the closure
    // that made it.
    std::string name_;
    const MethodCodec<T>* codec_;
  };

  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace tessera

#endif  // EMBEDDING_EVENT_CHANNEL_H_
