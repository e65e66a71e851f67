// Engine stand-in: the messenger (handler table, sends, responses, lock, reference count).
#include <cstring>
#include <utility>

#include "fault.h"
#include "standin.h"

using tessera_standin::State;

extern "C" {

// Carries messages between host code and the scripted UI side. A host send is queued in the
// process-wide State() under its mutex and waiting threads are woken; a wanted reply is filed
// under the message id. Responses take another path: the handle is looked up in the messenger's
// pending table, and the CallState found there is completed under its own mutex. Handler
// registration shares the messenger's mutex with that table, while availability and the reference
// count are atomics.
bool TesseraDesktopMessengerSend(TesseraDesktopMessengerRef messenger, const char* channel, const uint8_t* message,
                                 size_t message_size) {
  return TesseraDesktopMessengerSendWithReply(messenger, channel, message, message_size, nullptr, nullptr);
}

bool TesseraDesktopMessengerSendWithReply(TesseraDesktopMessengerRef messenger, const char* channel,
                                          const uint8_t* message, size_t message_size,
                                          TesseraDesktopBinaryReply reply, void* user_data) {
  if (messenger == nullptr || channel == nullptr || (message == nullptr && message_size != 0)) return false;
  if (std::this_thread::get_id() != messenger->platform_thread) {
    tessera_standin::PlatformThreadFault(reply != nullptr ? "send with reply" : "send", channel);
  }
  auto& g = State();
  std::lock_guard lock(g.mu);
  if (reply != nullptr && std::exchange(g.fail_send_with_reply, false)) return false;
  if (!messenger->available.load()) return false;
  tessera_driver::HostMessage m;
  m.id = g.next_host_message_id++;
  m.order = g.next_traffic_order++;
  m.channel = channel;
  if (message_size != 0) m.bytes.assign(message, message + message_size);
  m.expects_reply = reply != nullptr;
  if (reply != nullptr) g.host_replies[m.id] = {messenger, reply, user_data};
  if (g.host_messages.size() == tessera_standin::kMaxHostMessages) g.host_messages.pop_front();
  g.host_messages.push_back(std::move(m));
  g.host_cv.notify_all();
  return true;
}

void TesseraDesktopMessengerSendResponse(TesseraDesktopMessengerRef messenger,
                                         const TesseraDesktopMessageResponseHandle* handle, const uint8_t* data,
                                         size_t data_length) {
  if (messenger == nullptr || handle == nullptr) return;
  std::shared_ptr<tessera_driver::HostResponseSink> sink;
  std::string channel = "(unknown)";
  uint64_t order = 0;
  {
    std::lock_guard lock(messenger->mu);
    auto it = messenger->pending.find(handle);
    if (it != messenger->pending.end()) sink = it->second.sink.lock();
    if (sink) {
      channel = it->second.channel;
      if (!std::exchange(it->second.answered, true)) {
        std::lock_guard state_lock(State().mu);
        order = State().next_traffic_order++;
      }
    }
  }
  if (std::this_thread::get_id() != messenger->platform_thread) {
    // The channel is known while its message's sink is; the rule holds for any response.
    tessera_standin::PlatformThreadFault("response", channel);
  }
  if (sink) sink->Responded(data_length != 0 ? data : nullptr, data != nullptr ? data_length : 0, order);
}

void TesseraDesktopMessengerSetCallback(TesseraDesktopMessengerRef messenger, const char* channel,
                                        TesseraDesktopMessageCallback callback, void* user_data) {
  if (messenger == nullptr || channel == nullptr) return;
  std::lock_guard lock(messenger->mu);
  if (callback != nullptr) {
    messenger->handlers[channel] = {callback, user_data};
  } else {
    messenger->handlers.erase(channel);
  }
  // The record stays when the handler is erased: setting a callback and then clearing it adds 2 to
  // set_count and leaves has_callback false.
  auto& record = messenger->records[channel];
  record.has_callback = callback != nullptr;
  record.user_data = user_data;
  ++record.set_count;
}

TesseraDesktopMessengerRef TesseraDesktopMessengerAddRef(TesseraDesktopMessengerRef messenger) {
  if (messenger != nullptr) messenger->refs.fetch_add(1);
  return messenger;
}

void TesseraDesktopMessengerRelease(TesseraDesktopMessengerRef messenger) {
  // fetch_sub returns the count before the decrement, so 1 means the last reference has just gone.
  if (messenger != nullptr && messenger->refs.fetch_sub(1) == 1) delete messenger;
}

bool TesseraDesktopMessengerIsAvailable(TesseraDesktopMessengerRef messenger) {
  return messenger != nullptr && messenger->available.load();
}

TesseraDesktopMessengerRef TesseraDesktopMessengerLock(TesseraDesktopMessengerRef messenger) {
  if (messenger != nullptr) messenger->host_lock.lock();
  return messenger;
}

void TesseraDesktopMessengerUnlock(TesseraDesktopMessengerRef messenger) {
  if (messenger != nullptr) messenger->host_lock.unlock();
}

}  // extern "C"
