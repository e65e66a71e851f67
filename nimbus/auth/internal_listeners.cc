// FunctionRegistryAuthStateListener: the pair list.
#include "nimbus/auth/internal_listeners.h"

#include <algorithm>

namespace nimbus::auth {

void FunctionRegistryAuthStateListener::OnAuthStateChanged(Auth*) {
  std::vector<std::pair<Callback, void*>> copy;
  {
    PlainLock lock(mutex_);
    copy = callbacks_;
  }
  for (const auto& [callback, context] : copy) callback(context);
}

void FunctionRegistryAuthStateListener::Add(Callback callback, void* context) {
  PlainLock lock(mutex_);
  callbacks_.emplace_back(callback, context);
}

void FunctionRegistryAuthStateListener::Remove(Callback callback, void* context) {
  PlainLock lock(mutex_);
  auto it = std::find(callbacks_.begin(), callbacks_.end(), std::make_pair(callback, context));
  if (it != callbacks_.end()) callbacks_.erase(it);
}

}  // namespace nimbus::auth
