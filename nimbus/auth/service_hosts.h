// Host names of the identity and secure-token services, shared by the auth client
// and the local identity emulator (which serves them as path prefixes).
#ifndef NIMBUS_AUTH_SERVICE_HOSTS_H_
#define NIMBUS_AUTH_SERVICE_HOSTS_H_

namespace nimbus::auth {

// Production host of the identity service; in emulator mode it becomes the first
// path segment on the emulator ("http://<emulator>/<host>/identity/v3/...").
inline constexpr char kIdentityServiceHost[] = "identity.nimbus.example";

// Production host of the secure-token service (token refresh).
inline constexpr char kSecureTokenServiceHost[] = "securetoken.nimbus.example";

// Loopback host name for an emulator address taken from the environment.
inline constexpr char kLoopbackHost[] = "localhost";

}  // namespace nimbus::auth

#endif  // NIMBUS_AUTH_SERVICE_HOSTS_H_
