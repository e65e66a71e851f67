// Per-app auth-state and ID-token event streams.
#include "bridges/auth/auth_event_streams.h"

#include <utility>

#include "bridges/auth/user_conversion.h"

namespace nimbus_auth_windows {

using tessera::EncodableList;
using tessera::EncodableMap;
using tessera::EncodableValue;

// Streams the current user to the UI side whenever an Auth reports a change. A stream handler
// passes its sink to a StreamListenerSlot, which wraps it in a listener and registers that with
// the Auth; each notification then builds a fresh UserEvent and sends it through the sink. The
// slot owns the listener while the Auth is given only its raw pointer, so a listener must be
// removed from the Auth before it is freed.
std::string AuthStateChannelName(const std::string& app_name) {
  return std::string(kEventChannelPrefix) + "/auth-state/" + app_name;
}

std::string IdTokenChannelName(const std::string& app_name) {
  return std::string(kEventChannelPrefix) + "/id-token/" + app_name;
}

EncodableValue UserEvent(nimbus::auth::Auth* auth) {
  nimbus::auth::User user = auth->CurrentUser();
  if (!user.is_valid()) return EncodableValue(EncodableMap{{EncodableValue("user"), EncodableValue()}});
  BridgeUserDetails details = ToBridgeUserDetails(user);
  EncodableList pair{EncodableValue(details.user_info().ToEncodableList()), EncodableValue(details.provider_data())};
  return EncodableValue(EncodableMap{{EncodableValue("user"), EncodableValue(std::move(pair))}});
}

void TesseraAuthStateListener::OnAuthStateChanged(nimbus::auth::Auth* auth) {
  if (sink_) sink_->Success(UserEvent(auth));
}

void TesseraIdTokenListener::OnIdTokenChanged(nimbus::auth::Auth* auth) {
  if (sink_) sink_->Success(UserEvent(auth));
}

void StreamListenerSlot::Attach(std::unique_ptr<tessera::EventSink<EncodableValue>> sink) {
  Detach();
  // The earlier listener is already gone at this point. Once closed, the new sink is simply
  // destroyed on return.
  if (closed_) return;
  // Stored before adding: the Auth may notify it at once, and a notification
  // from another thread must find it owned.
  if (kind_ == Kind::kAuthState) {
    state_listener_ = std::make_unique<TesseraAuthStateListener>(std::move(sink));
    auth_->AddAuthStateListener(state_listener_.get());
  } else {
    token_listener_ = std::make_unique<TesseraIdTokenListener>(std::move(sink));
    auth_->AddIdTokenListener(token_listener_.get());
  }
}

void StreamListenerSlot::Detach() {
  if (state_listener_) {
    // Removal has to come before the reset, or the Auth could notify a freed listener.
    auth_->RemoveAuthStateListener(state_listener_.get());
    state_listener_.reset();
  }
  if (token_listener_) {
    auth_->RemoveIdTokenListener(token_listener_.get());
    token_listener_.reset();
  }
}

void StreamListenerSlot::Close() {
  // Never cleared again, so a handler that still shares this slot cannot attach another listener.
  closed_ = true;
  Detach();
}

std::unique_ptr<tessera::StreamHandlerError<EncodableValue>> UserStreamHandler::OnListenInternal(
    const EncodableValue*, std::unique_ptr<tessera::EventSink<EncodableValue>>&& events) {
  slot_->Attach(std::move(events));
  // Null means no error, even when a closed slot has dropped the sink and no event will follow.
  return nullptr;
}

std::unique_ptr<tessera::StreamHandlerError<EncodableValue>> UserStreamHandler::OnCancelInternal(
    const EncodableValue*) {
  slot_->Detach();
  return nullptr;
}

}  // namespace nimbus_auth_windows
