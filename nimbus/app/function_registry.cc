// FunctionRegistry operations.
#include "nimbus/app/function_registry.h"

namespace nimbus {

// Publishes functions under integer ids so that modules can call each other, with the mutex
// guarding the map but not the calls themselves.
bool FunctionRegistry::RegisterFunction(FunctionId id, RegisteredFunction function) {
  MutexLock lock(mutex_);
  return functions_.emplace(id, function).second;
}

bool FunctionRegistry::UnregisterFunction(FunctionId id) {
  MutexLock lock(mutex_);
  return functions_.erase(id) > 0;
}

bool FunctionRegistry::CallFunction(FunctionId id, void* arg0, void* arg1, void* arg2) {
  RegisteredFunction function = nullptr;
  {
    MutexLock lock(mutex_);
    auto it = functions_.find(id);
    if (it == functions_.end()) return false;
    // Copied out so the lock can be released; the function may then unregister its own id while
    // running.
    function = it->second;
  }
  return function != nullptr && function(arg0, arg1, arg2);
}

bool FunctionRegistry::IsRegistered(FunctionId id) {
  MutexLock lock(mutex_);
  return functions_.count(id) > 0;
}

}  // namespace nimbus
