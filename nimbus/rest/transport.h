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

// Where a client (an Auth) gets its transports: it calls AddClient when it starts,
// Create for each transport, and RemoveClient once all of them are gone. The product's
// wiring picks the factory, so the client never names a concrete transport.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;

  // A client starts; whatever its transports share is kept for it from now on. Must not
  // start any transfer machinery (that waits for the first transfer). Any thread.
  virtual void AddClient() = 0;
  // A new transport for the client, owned by it. Between AddClient and RemoveClient.
  virtual std::unique_ptr<Transport> Create() = 0;
  // Once per AddClient, after the client's transports are gone. May block while what the
  // last client held is stopped.
  virtual void RemoveClient() = 0;
};

}  // namespace nimbus::rest
