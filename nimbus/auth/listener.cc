// Listener bases: a destroyed listener leaves every Auth it was registered with.
#include "nimbus/auth/listener.h"

#include "nimbus/auth/auth.h"

namespace nimbus::auth {

AuthStateListener::~AuthStateListener() {
  while (!auths_.empty()) {
    const std::size_t before = auths_.size();
    auths_.back()->RemoveAuthStateListener(this);
    // A torn-down Auth no longer knows us; drop it ourselves.
    if (auths_.size() == before) auths_.pop_back();
  }
}

IdTokenListener::~IdTokenListener() {
  while (!auths_.empty()) {
    const std::size_t before = auths_.size();
    auths_.back()->RemoveIdTokenListener(this);
    if (auths_.size() == before) auths_.pop_back();
  }
}

}  // namespace nimbus::auth
