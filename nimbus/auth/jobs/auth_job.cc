// The job machinery: submission and the shared transport.
#include "nimbus/auth/jobs/auth_job.h"

#include "nimbus/auth/rpc/auth_request.h"
#include "nimbus/auth/rpc/auth_response.h"
#include "nimbus/auth/state/auth_platform_state.h"

namespace nimbus::auth {

void ScheduleJob(AuthData* data, std::function<void()> job) {
  data->platform->scheduler().Schedule(std::move(job));
}

void PerformRequest(AuthData* data, AuthRequest& request, AuthResponse& response) {
  // A body that could not be rendered (already logged) is never sent: the server would
  // answer a request nobody made. A failed transfer maps to the general failure code.
  if (!request.body_valid()) {
    response.MarkFailed();
    return;
  }
  request.set_timeout_ms(data->platform->request_timeout_ms());
  data->platform->transport().Perform(request, response);
}

}  // namespace nimbus::auth
