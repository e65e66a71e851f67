// createAuthUri request.
#include "nimbus/auth/rpc/create_auth_uri.h"

#include "nimbus/auth/service_hosts.h"
#include "nimbus/log/log.h"
#include "nimbus/util/variant.h"
#include "nimbus/util/variant_json.h"

namespace nimbus::auth {

// Fills the table with the identifier and a plain http continueUri on the loopback host, then
// renders the body. Rendering comes last because later table changes would not reach the body.
CreateAuthUriRequest::CreateAuthUriRequest(App& app, const char* api_key,
                                           const char* identifier)
    : AuthRequest(app, true) {
  SetEndpoint("createAuthUri?key=", api_key);
  if (identifier != nullptr) {
    table().identifier = identifier;
  } else {
    LogError("No identifier given.");
  }
  table().continueUri = std::string("http://") + kLoopbackHost;
  UpdatePostFields();
}

CreateAuthUriRequest::CreateAuthUriRequest(App& app) : AuthRequest(app, true) {}

std::unique_ptr<CreateAuthUriRequest> CreateAuthUriRequest::ForProvider(
    App& app, const char* api_key, const std::string& provider_id,
    const std::string& continue_uri, const std::vector<std::string>& scopes,
    const std::map<std::string, std::string>& custom_parameters) {
  std::unique_ptr<CreateAuthUriRequest> request(new CreateAuthUriRequest(app));
  request->SetEndpoint("createAuthUri?key=", api_key);
  fbs::RequestT& table = request->table();
  table.providerId = provider_id;
  table.continueUri = continue_uri;
  for (const std::string& scope : scopes) {
    if (scope.empty()) continue;
    if (!table.oauthScope.empty()) table.oauthScope.push_back(' ');
    table.oauthScope.append(scope);
  }
  request->custom_parameters_ = custom_parameters;
  request->UpdatePostFields();
  return request;
}

void CreateAuthUriRequest::UpdatePostFields() {
  AuthRequest::UpdatePostFields();
  if (custom_parameters_.empty() || !body_valid()) return;
  std::map<Variant, Variant> object;
  for (const auto& [name, value] : custom_parameters_) {
    // Text that is not UTF-8 makes no JSON: the call then fails unsent, like the table's.
    if (!IsValidUtf8(name) || !IsValidUtf8(value)) {
      LogError("Request text is not valid UTF-8; the request has no body.");
      MarkBodyInvalid();
      return;
    }
    object[Variant(name)] = Variant(value);
  }
  std::string body = post_fields();
  const std::size_t close = body.rfind('}');
  if (close == std::string::npos || close == 0) return;
  const std::size_t last = body.find_last_not_of(" \n", close - 1);
  const bool has_fields = last != std::string::npos && body[last] != '{';
  body.insert(last + 1, std::string(has_fields ? "," : "") + "\n  \"customParameter\": " +
                            VariantToJson(Variant(object)));
  set_post_fields(body.c_str());
}

}  // namespace nimbus::auth
