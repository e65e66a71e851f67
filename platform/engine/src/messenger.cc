// Engine stand-in: the messenger (handler table, sends, responses, lock, reference count).
#include <cstring>
#include <utility>

#include "fault.h"
#include "standin.h"

using tessera_standin::State;

extern "C" {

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
  std::shared_ptr<tessera_driver::CallState> call;
  {
    std::lock_guard lock(messenger->mu);
    auto it = messenger->pending.find(handle);
    if (it != messenger->pending.end()) call = it->second.lock();
  }
  if (std::this_thread::get_id() != messenger->platform_thread) {
    // The channel is known while its call is; the rule holds for any response.
    tessera_standin::PlatformThreadFault("response", call ? std::string_view(call->channel) : "(unknown)");
  }
  if (!call) return;
  std::lock_guard lock(call->mu);
  ++call->responses;
  if (call->status != tessera_driver::ReplyStatus::kPending) return;
  if (data != nullptr && data_length != 0) call->reply.assign(data, data + data_length);
  {
    std::lock_guard state_lock(State().mu);
    call->reply_order = State().next_traffic_order++;
  }
  call->status = tessera_driver::ReplyStatus::kReplied;
  call->cv.notify_all();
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
