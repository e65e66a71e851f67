// The entry points the auth client publishes in its app's function registry.
#pragma once

#include "nimbus/app/function_registry.h"

namespace nimbus {
class App;
}  // namespace nimbus

namespace nimbus::auth {

// Ids of the hooks. Each hook is called as (App*, input, output) and finds the app's
// Auth without creating one.
enum AuthHookId : FunctionId {
  // output std::string*: the cached ID token. True when the app has an Auth.
  kFnAuthGetCurrentToken = 0,
  // Adds one token consumer and wakes the refresh worker.
  kFnAuthStartTokenListener = 1,
  // Removes one token consumer.
  kFnAuthStopTokenListener = 2,
  // input bool* force refresh; output Future<std::string>*. True when signed in.
  kFnAuthGetTokenAsync = 3,
  // output std::string*: the uid (cleared first). True when signed in.
  kFnAuthGetCurrentUserUid = 4,
  // input void (*)(void*) callback; output void* context.
  kFnAuthAddAuthStateListener = 5,
  kFnAuthRemoveAuthStateListener = 6,
};

// Registers / unregisters the seven hooks in the app's registry.
void RegisterAuthHooks(App* app);
void UnregisterAuthHooks(App* app);

}  // namespace nimbus::auth
