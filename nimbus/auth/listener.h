// AuthStateListener and IdTokenListener: what callers implement to hear auth changes.
#pragma once

#include <vector>

namespace nimbus::auth {

class Auth;

// Told when the signed-in user changes (sign-in, sign-out, end of the initial load).
// A listener may be registered with several Auth objects; destroying it removes it
// from each. It must not be destroyed while one of its Auths may call it on another
// thread: remove it first (Remove… returns once a call running elsewhere has ended).
class AuthStateListener {
 public:
  AuthStateListener() = default;
  AuthStateListener(const AuthStateListener&) = delete;
  AuthStateListener& operator=(const AuthStateListener&) = delete;
  virtual ~AuthStateListener();

  // Runs on the thread that caused the change, one call at a time per Auth, without the
  // Auth's locks: it may add or remove listeners and read the current user, but must not
  // block on another thread that notifies or removes a listener of this Auth.
  virtual void OnAuthStateChanged(Auth* auth) = 0;

 private:
  friend class Auth;
  std::vector<Auth*> auths_;  // guarded by the listeners lock of each Auth
};

// Told when the signed-in user's ID token changes. Same rules as AuthStateListener.
class IdTokenListener {
 public:
  IdTokenListener() = default;
  IdTokenListener(const IdTokenListener&) = delete;
  IdTokenListener& operator=(const IdTokenListener&) = delete;
  virtual ~IdTokenListener();

  virtual void OnIdTokenChanged(Auth* auth) = 0;

 private:
  friend class Auth;
  std::vector<Auth*> auths_;
};

}  // namespace nimbus::auth
