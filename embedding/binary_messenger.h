// BinaryMessenger: named channels of raw bytes between the host and the UI side.
#ifndef EMBEDDING_BINARY_MESSENGER_H_
#define EMBEDDING_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tessera {

// The answer to one incoming message. Callable from any thread, without
// blocking: the engine takes responses on the platform thread only, so a call
// elsewhere hands the response to that thread, in order with the calling
// thread's other sends. Copies share one state. The first call sends; a later
// call prints a diagnostic and sends nothing; a call after the engine ended (or
// a response still queued when it ends) does nothing. (null, 0) sends the empty
// reply.
using BinaryReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

// Receives one incoming message on the platform thread. The bytes are valid
// during the call only; the reply may be kept and called later.
using BinaryMessageHandler =
    std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends `message` on `channel`. With a reply function, it is called once with
  // the UI side's answer on the platform thread, or never when sending fails.
  // Any thread; does not block: off the platform thread the message is copied
  // and sent from there, in the order the calling thread handed it over, or
  // dropped if the engine ends first.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Installs `handler` for `channel`, replacing an earlier one; an empty handler
  // removes the channel's handler. Platform thread only.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace tessera

#endif  // EMBEDDING_BINARY_MESSENGER_H_
