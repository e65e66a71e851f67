// Abstract HTTP transport: performs a request into a response.
#pragma once

#include <memory>

#include "nimbus/rest/controller.h"
#include "nimbus/rest/request.h"
#include "nimbus/rest/response.h"

namespace nimbus::rest {

class Transport {
 public:
  virtual ~Transport() = default;

  // Performs one transfer and returns when it has completed or failed; the outcome
  // is in `response` (and the completed flags of both). Blocks the calling thread.
  void Perform(Request& request, Response& response);

  // Starts a transfer; when `controller` is not null it receives a handle on it.
  // A synchronous transport returns only once the transfer has ended.
  virtual void PerformInternal(Request* request, Response* response,
                               std::unique_ptr<Controller>* controller) = 0;
};

}  // namespace nimbus::rest
