// Per-app auth-state and ID-token event streams: stream handlers and the listeners they attach.
#ifndef BRIDGES_AUTH_AUTH_EVENT_STREAMS_H_
#define BRIDGES_AUTH_AUTH_EVENT_STREAMS_H_

#include <memory>
#include <string>

#include "embedding/encodable_value.h"
#include "embedding/event_sink.h"
#include "embedding/stream_handler.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/listener.h"

namespace nimbus_auth_windows {

inline constexpr char kEventChannelPrefix[] = "nimbus_auth_plugin";

// "nimbus_auth_plugin/auth-state/<app name>" and ".../id-token/<app name>".
std::string AuthStateChannelName(const std::string& app_name);
std::string IdTokenChannelName(const std::string& app_name);

// The event both streams send: {"user": [user info list, provider maps]} while
// somebody is signed in, {"user": null} otherwise. Plain lists only: the
// streams use the standard codec. Any thread.
tessera::EncodableValue UserEvent(nimbus::auth::Auth* auth);

// Sends UserEvent on every auth-state change, from the notifying thread.
class TesseraAuthStateListener : public nimbus::auth::AuthStateListener {
 public:
  explicit TesseraAuthStateListener(std::unique_ptr<tessera::EventSink<tessera::EncodableValue>> sink)
      : sink_(std::move(sink)) {}
  void OnAuthStateChanged(nimbus::auth::Auth* auth) override;

 private:
  std::unique_ptr<tessera::EventSink<tessera::EncodableValue>> sink_;
};

// Sends UserEvent (the user, not the token) on every ID-token change.
class TesseraIdTokenListener : public nimbus::auth::IdTokenListener {
 public:
  explicit TesseraIdTokenListener(std::unique_ptr<tessera::EventSink<tessera::EncodableValue>> sink)
      : sink_(std::move(sink)) {}
  void OnIdTokenChanged(nimbus::auth::Auth* auth) override;

 private:
  std::unique_ptr<tessera::EventSink<tessera::EncodableValue>> sink_;
};

// The listener one stream has attached to its Auth, if any. Shared by the
// stream handler and the plugin so that whichever goes first detaches it:
// replacing a handler, cancelling, and ending the engine all leave no listener
// sending on a channel nobody serves. Platform thread only.
class StreamListenerSlot {
 public:
  enum class Kind { kAuthState, kIdToken };

  StreamListenerSlot(nimbus::auth::Auth* auth, Kind kind) : auth_(auth), kind_(kind) {}
  ~StreamListenerSlot() { Detach(); }
  StreamListenerSlot(const StreamListenerSlot&) = delete;
  StreamListenerSlot& operator=(const StreamListenerSlot&) = delete;

  // Detaches any earlier listener, then attaches one owning `sink` (which may
  // send the first event at once, on this thread). Ignored once closed.
  void Attach(std::unique_ptr<tessera::EventSink<tessera::EncodableValue>> sink);
  // Removes the listener from the Auth (waiting out a notification in progress
  // on another thread), then frees it. Idempotent.
  void Detach();
  // Detaches for good: later Attach calls do nothing.
  void Close();

 private:
  nimbus::auth::Auth* auth_;
  Kind kind_;
  bool closed_ = false;
  std::unique_ptr<TesseraAuthStateListener> state_listener_;
  std::unique_ptr<TesseraIdTokenListener> token_listener_;
};

// The stream handler of one app's event channel: listen attaches a listener,
// cancel and destruction detach it.
class UserStreamHandler : public tessera::StreamHandler<tessera::EncodableValue> {
 public:
  explicit UserStreamHandler(std::shared_ptr<StreamListenerSlot> slot) : slot_(std::move(slot)) {}
  ~UserStreamHandler() override { slot_->Detach(); }

 protected:
  std::unique_ptr<tessera::StreamHandlerError<tessera::EncodableValue>> OnListenInternal(
      const tessera::EncodableValue* arguments,
      std::unique_ptr<tessera::EventSink<tessera::EncodableValue>>&& events) override;
  std::unique_ptr<tessera::StreamHandlerError<tessera::EncodableValue>> OnCancelInternal(
      const tessera::EncodableValue* arguments) override;

 private:
  std::shared_ptr<StreamListenerSlot> slot_;
};

class AuthStateStreamHandler : public UserStreamHandler {
 public:
  using UserStreamHandler::UserStreamHandler;
};

class IdTokenStreamHandler : public UserStreamHandler {
 public:
  using UserStreamHandler::UserStreamHandler;
};

}  // namespace nimbus_auth_windows

#endif  // BRIDGES_AUTH_AUTH_EVENT_STREAMS_H_
