// The auth hooks: thin adapters from (App*, in, out) to the app's Auth.
#include "nimbus/auth/function_registry_hooks.h"

#include <mutex>
#include <string>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/internal_listeners.h"
#include "nimbus/auth/jobs/id_token.h"
#include "nimbus/auth/refresh/token_refresh_worker.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"

namespace nimbus::auth {
namespace {

// Adapts untyped registry calls to the Auth of an app. RegisterAuthHooks publishes the hooks under
// their ids and UnregisterAuthHooks withdraws them. A hook casts its void pointers to the types
// its id prescribes, finds the Auth through AuthOf and returns false when there is none; otherwise
// it passes the call to the refresh worker, RequestIdToken, the current user or the callback list.
// The casts are unchecked, so caller and hook must agree on what stands behind each pointer.
Auth* AuthOf(void* app) { return Auth::FindAuth(static_cast<App*>(app)); }

bool GetCurrentToken(void* app, void*, void* out) {
  Auth* auth = AuthOf(app);
  if (auth == nullptr) return false;
  auth->CurrentUser();
  AuthData* data = auth->auth_data();
  if (data == nullptr) return false;
  PlainLock lock(data->token_mutex);
  if (out != nullptr) {
    *static_cast<std::string*>(out) = data->platform->refresh_worker().listener().token();
  }
  return true;
}

bool StartTokenListener(void* app, void*, void*) {
  Auth* auth = AuthOf(app);
  if (auth == nullptr || auth->auth_data() == nullptr) return false;
  auth->auth_data()->platform->refresh_worker().AddConsumer();
  return true;
}

// Takes back one AddConsumer, so a caller should stop once for each start that returned true.
bool StopTokenListener(void* app, void*, void*) {
  Auth* auth = AuthOf(app);
  if (auth == nullptr || auth->auth_data() == nullptr) return false;
  auth->auth_data()->platform->refresh_worker().RemoveConsumer();
  return true;
}

bool GetTokenAsync(void* app, void* in, void* out) {
  auto* future = static_cast<Future<std::string>*>(out);
  // Reset first, so on a false return the caller holds a default future and not one left from an
  // earlier call.
  if (future != nullptr) *future = Future<std::string>();
  Auth* auth = AuthOf(app);
  if (auth == nullptr) return false;
  if (!auth->CurrentUser().is_valid()) return false;
  // A null input means no forced refresh.
  const bool force = in != nullptr && *static_cast<bool*>(in);
  // The user may sign out between the check above and this call; the hook then still returns true,
  // and the future carries the error.
  Future<std::string> result =
      RequestIdToken(auth->auth_data(), force, kInternalFn_GetTokenForFunctionRegistry);
  if (future != nullptr) *future = result;
  return true;
}

bool GetCurrentUserUid(void* app, void*, void* out) {
  auto* uid = static_cast<std::string*>(out);
  if (uid != nullptr) uid->clear();
  Auth* auth = AuthOf(app);
  if (auth == nullptr) return false;
  User user = auth->CurrentUser();
  if (!user.is_valid()) return false;
  if (uid != nullptr) *uid = user.uid();
  return true;
}

using StateCallback = FunctionRegistryAuthStateListener::Callback;

bool AddStateCallback(void* app, void* in, void* out) {
  Auth* auth = AuthOf(app);
  if (auth == nullptr || auth->auth_data() == nullptr) return false;
  // Despite its name, out is an input here: the context handed to the callback, stored as it is
  // and never written through.
  auth->auth_data()->platform->function_registry_listener->Add(
      reinterpret_cast<StateCallback>(in), out);
  return true;
}

bool RemoveStateCallback(void* app, void* in, void* out) {
  Auth* auth = AuthOf(app);
  if (auth == nullptr || auth->auth_data() == nullptr) return false;
  // Needs the same callback and context as the Add call. The result is true even when no such pair
  // was registered.
  auth->auth_data()->platform->function_registry_listener->Remove(
      reinterpret_cast<StateCallback>(in), out);
  return true;
}

}  // namespace

void RegisterAuthHooks(App* app) {
  FunctionRegistry* registry = app->function_registry();
  registry->RegisterFunction(kFnAuthGetCurrentToken, GetCurrentToken);
  registry->RegisterFunction(kFnAuthGetCurrentUserUid, GetCurrentUserUid);
  registry->RegisterFunction(kFnAuthStartTokenListener, StartTokenListener);
  registry->RegisterFunction(kFnAuthStopTokenListener, StopTokenListener);
  registry->RegisterFunction(kFnAuthGetTokenAsync, GetTokenAsync);
  registry->RegisterFunction(kFnAuthAddAuthStateListener, AddStateCallback);
  registry->RegisterFunction(kFnAuthRemoveAuthStateListener, RemoveStateCallback);
}

void UnregisterAuthHooks(App* app) {
  FunctionRegistry* registry = app->function_registry();
  // The ids are listed by hand, so a hook added to RegisterAuthHooks must be added here as well,
  // or it stays registered.
  for (FunctionId id : {kFnAuthRemoveAuthStateListener, kFnAuthAddAuthStateListener,
                        kFnAuthGetCurrentToken, kFnAuthStartTokenListener,
                        kFnAuthStopTokenListener, kFnAuthGetTokenAsync,
                        kFnAuthGetCurrentUserUid}) {
    registry->UnregisterFunction(id);
  }
}

}  // namespace nimbus::auth
