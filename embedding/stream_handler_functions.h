// StreamHandlerFunctions: a StreamHandler made of two functions.
#ifndef EMBEDDING_STREAM_HANDLER_FUNCTIONS_H_
#define EMBEDDING_STREAM_HANDLER_FUNCTIONS_H_

#include <functional>
#include <memory>
#include <utility>

#include "embedding/stream_handler.h"

namespace tessera {

// An empty function succeeds without doing anything.
template <typename T>
class StreamHandlerFunctions : public StreamHandler<T> {
 public:
  using OnListenFunction =
      std::function<std::unique_ptr<StreamHandlerError<T>>(const T* arguments, std::unique_ptr<EventSink<T>>&& events)>;
  using OnCancelFunction = std::function<std::unique_ptr<StreamHandlerError<T>>(const T* arguments)>;

  // Both functions are taken by value and moved in, so what they capture by value lives as long as
  // this handler keeps them.
  StreamHandlerFunctions(OnListenFunction on_listen, OnCancelFunction on_cancel)
      : on_listen_(std::move(on_listen)), on_cancel_(std::move(on_cancel)) {}

 protected:
  std::unique_ptr<StreamHandlerError<T>> OnListenInternal(const T* arguments,
                                                          std::unique_ptr<EventSink<T>>&& events) override {
    // The test matters because calling an empty std::function throws std::bad_function_call; null
    // here is the success answer. In that case `events` is not moved from, so the sink stays with
    // the caller's pointer.
    return on_listen_ ? on_listen_(arguments, std::move(events)) : nullptr;
  }
  std::unique_ptr<StreamHandlerError<T>> OnCancelInternal(const T* arguments) override {
    // As for listening, no function means null, so the cancel is reported as successful.
    return on_cancel_ ? on_cancel_(arguments) : nullptr;
  }

 private:
  OnListenFunction on_listen_;
  OnCancelFunction on_cancel_;
};

}  // namespace tessera

#endif  // EMBEDDING_STREAM_HANDLER_FUNCTIONS_H_
