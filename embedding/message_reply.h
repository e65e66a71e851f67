// MessageReply and MessageHandler: the typed reply and handler of a BasicMessageChannel.
#ifndef EMBEDDING_MESSAGE_REPLY_H_
#define EMBEDDING_MESSAGE_REPLY_H_

#include <functional>

namespace tessera {

// Answers one message with a value; encodes it and passes it to the message's
// BinaryReply, so the one-shot rule applies. Callable from any thread.
template <typename T>
using MessageReply = std::function<void(const T& reply)>;

// Receives one decoded message on the platform thread; may keep `reply` and
// call it later from any thread.
template <typename T>
using MessageHandler = std::function<void(const T& message, const MessageReply<T>& reply)>;

}  // namespace tessera

#endif  // EMBEDDING_MESSAGE_REPLY_H_
