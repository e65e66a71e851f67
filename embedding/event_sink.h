// EventSink: where a stream handler pushes the events of an event channel.
#ifndef EMBEDDING_EVENT_SINK_H_
#define EMBEDDING_EVENT_SINK_H_

#include <string>

namespace tessera {

// Each call sends one message to the UI side without waiting. Callable from any
// thread: off the platform thread the message is handed to that thread, in order
// (BinaryMessenger::Send); stays usable after "cancel".
template <typename T>
class EventSink {
 public:
  EventSink() = default;
  virtual ~EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // A success envelope carrying `event`, or null with no event.
  void Success(const T& event) { SuccessInternal(&event); }
  void Success() { SuccessInternal(nullptr); }

  // An error envelope.
  void Error(const std::string& error_code, const std::string& error_message, const T& error_details) {
    ErrorInternal(error_code, error_message, &error_details);
  }
  void Error(const std::string& error_code, const std::string& error_message = "") {
    ErrorInternal(error_code, error_message, nullptr);
  }

  // An empty message: the stream has ended.
  void EndOfStream() { EndOfStreamInternal(); }

 protected:
  virtual void SuccessInternal(const T* event) = 0;
  virtual void ErrorInternal(const std::string& error_code, const std::string& error_message,
                             const T* error_details) = 0;
  virtual void EndOfStreamInternal() = 0;
};

}  // namespace tessera

#endif  // EMBEDDING_EVENT_SINK_H_
