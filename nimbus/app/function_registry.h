// FunctionRegistry: entry points one module of an app publishes for the others.
#pragma once

#include <map>

#include "nimbus/sched/mutex.h"

namespace nimbus {

// Identifies a registered function.
using FunctionId = int;
// A published entry point: three pointer-sized arguments, a success flag.
using RegisteredFunction = bool (*)(void* arg0, void* arg1, void* arg2);

// Thread-safe map from id to function, under its own mutex.
class FunctionRegistry {
 public:
  // Inserts when the id is free (true); otherwise keeps the existing entry (false).
  bool RegisterFunction(FunctionId id, RegisteredFunction function);
  // Removes the entry; true when one existed.
  bool UnregisterFunction(FunctionId id);
  // Calls the function outside the registry mutex; false for an unknown id.
  bool CallFunction(FunctionId id, void* arg0, void* arg1, void* arg2);
  bool IsRegistered(FunctionId id);

 private:
  Mutex mutex_;
  std::map<FunctionId, RegisteredFunction> functions_ NIMBUS_GUARDED_BY(mutex_);
};

}  // namespace nimbus
