// StreamHandler: what an event channel calls when the UI side listens or cancels.
#ifndef EMBEDDING_STREAM_HANDLER_H_
#define EMBEDDING_STREAM_HANDLER_H_

#include <memory>
#include <string>
#include <utility>

#include "embedding/event_sink.h"

namespace tessera {

// The failure of a listen or cancel, sent back as an error envelope.
template <typename T>
struct StreamHandlerError {
  std::string error_code;
  std::string error_message;
  std::unique_ptr<T> error_details;  // null when none

  StreamHandlerError(std::string code, std::string message, std::unique_ptr<T> details)
      : error_code(std::move(code)), error_message(std::move(message)), error_details(std::move(details)) {}
};

// Called on the platform thread by the event channel's closure.
template <typename T>
class StreamHandler {
 public:
  StreamHandler() = default;
  virtual ~StreamHandler() = default;
  StreamHandler(const StreamHandler&) = delete;
  StreamHandler& operator=(const StreamHandler&) = delete;

  // The UI side started listening; the handler owns `events` from now on.
  // Returns null on success, or the error to answer with.
  std::unique_ptr<StreamHandlerError<T>> OnListen(const T* arguments, std::unique_ptr<EventSink<T>>&& events) {
    return OnListenInternal(arguments, std::move(events));
  }

  // The UI side stopped listening (arguments null when none). Returns null on
  // success, or the error to answer with.
  std::unique_ptr<StreamHandlerError<T>> OnCancel(const T* arguments) { return OnCancelInternal(arguments); }

 protected:
  virtual std::unique_ptr<StreamHandlerError<T>> OnListenInternal(const T* arguments,
                                                                  std::unique_ptr<EventSink<T>>&& events) = 0;
  virtual std::unique_ptr<StreamHandlerError<T>> OnCancelInternal(const T* arguments) = 0;
};

}  // namespace tessera

#endif  // EMBEDDING_STREAM_HANDLER_H_
