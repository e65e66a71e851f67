// BinaryMessengerImpl: the BinaryMessenger over an embedder messenger handle.
#ifndef EMBEDDING_BINARY_MESSENGER_IMPL_H_
#define EMBEDDING_BINARY_MESSENGER_IMPL_H_

#include <map>
#include <memory>
#include <string>

#include "embedding/binary_messenger.h"
#include "embedding/platform_task_window.h"
#include "tessera_desktop.h"

namespace tessera {

// Owns its handler table; the embedder holds the address of each stored
// handler, so entries live in a node-based map. Destroying the messenger does
// not unregister the callbacks: it goes away with the engine or registrar it
// belongs to. Made, used and destroyed on the platform thread, except Send and
// the replies it hands out: off that thread they hand their message to the
// platform thread (PlatformTaskWindow) and return at once.
class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(TesseraDesktopMessengerRef messenger);
  ~BinaryMessengerImpl() override;
  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            BinaryReply reply = nullptr) const override;
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

 private:
  static void ForwardToHandler(TesseraDesktopMessengerRef messenger, const TesseraDesktopMessage* message,
                               void* user_data);

  TesseraDesktopMessengerRef messenger_;
  std::shared_ptr<PlatformTaskWindow> platform_window_;
  std::map<std::string, BinaryMessageHandler> handlers_;
};

}  // namespace tessera

#endif  // EMBEDDING_BINARY_MESSENGER_IMPL_H_
