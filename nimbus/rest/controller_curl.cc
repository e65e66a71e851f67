// The controller of a transfer run by TransportCurl.
#include "nimbus/rest/controller_curl.h"

#include "nimbus/rest/background_transport.h"

namespace nimbus::rest {

// Steers and reports on one transfer from any thread. Pause, Resume and Cancel check that the
// transfer is still active, then pass the request to the background transport; the getters only
// read the shared state. That state's mutex is released before the transport is entered, so the
// two locks are never nested here.
ControllerCurl::ControllerCurl(TransportCurl* transport, Response* response, bool is_download)
    : transport_(transport), response_(response), state_(std::make_shared<ControllerState>()) {
  // Selects which pair of libcurl counters, download or upload, the transfer record copies into
  // the state.
  state_->is_download = is_download;
}

bool ControllerCurl::IsActive() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->active;
}

bool ControllerCurl::Pause() {
  if (!IsActive()) return false;
  if (!WithBackgroundTransport([&](BackgroundTransport& b) { b.Pause(response_); })) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Records that the pause was queued, not that it has taken effect.
  state_->paused = true;
  return true;
}

bool ControllerCurl::Resume() {
  if (!IsActive()) return false;
  if (!WithBackgroundTransport([&](BackgroundTransport& b) { b.Resume(response_); })) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->paused = false;
  return true;
}

bool ControllerCurl::IsPaused() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->paused;
}

bool ControllerCurl::Cancel() {
  if (!IsActive()) return false;
  bool found = false;
  // When no transport is running the lambda is not run, and found stays false.
  WithBackgroundTransport(
      [&](BackgroundTransport& b) { found = b.Cancel(transport_, response_); });
  return found;
}

float ControllerCurl::Progress() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // An unknown total is stored as 0, so this also prevents a division by zero; 50 of 200 bytes
  // gives 0.25.
  if (state_->total_bytes <= 0) return 0.0f;
  return static_cast<float>(state_->transferred_bytes) / static_cast<float>(state_->total_bytes);
}

std::int64_t ControllerCurl::TotalBytes() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->total_bytes;
}

std::int64_t ControllerCurl::TransferredBytes() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->transferred_bytes;
}

}  // namespace nimbus::rest
