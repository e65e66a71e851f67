// The controller of a transfer run by TransportCurl.
#pragma once

#include <memory>

#include "nimbus/rest/controller.h"
#include "nimbus/rest/controller_state.h"

namespace nimbus::rest {

class Response;
class TransportCurl;

class ControllerCurl : public Controller {
 public:
  // `response` identifies the transfer; neither pointer is owned.
  ControllerCurl(TransportCurl* transport, Response* response, bool is_download);
  ~ControllerCurl() override = default;

  bool Pause() override;
  bool Resume() override;
  bool IsPaused() override;
  bool Cancel() override;
  float Progress() override;
  std::int64_t TotalBytes() override;
  std::int64_t TransferredBytes() override;

  // Shared with the transfer record that updates it.
  const std::shared_ptr<ControllerState>& state() const { return state_; }

 private:
  bool IsActive();

  TransportCurl* transport_;
  Response* response_;
  std::shared_ptr<ControllerState> state_;
};

}  // namespace nimbus::rest
