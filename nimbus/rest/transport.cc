// Abstract HTTP transport.
#include "nimbus/rest/transport.h"

namespace nimbus::rest {

void Transport::Perform(Request& request, Response& response) {
  PerformInternal(&request, &response, nullptr);
}

}  // namespace nimbus::rest
