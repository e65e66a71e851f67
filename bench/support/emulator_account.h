// Setup for the sign-in benchmarks: an app whose Auth talks to the in-process emulator,
// with one e-mail account already made there.
#pragma once

#include <cstdint>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/sched/semaphore.h"
#include "tools/identity_emulator/identity_emulator.h"

namespace velmora::bench {

inline nimbus::AppOptions BenchAppOptions(const char* api_key) {
  nimbus::AppOptions options;
  options.set_api_key(api_key);
  options.set_app_id("1:123:desktop:bench");
  options.set_project_id("velmora-local");
  return options;
}

// Points `auth` at the running `emulator` and signs up `email` with `password` there.
// Blocks until the service answers; false when the account was not made.
[[nodiscard]] inline bool SignUpOnEmulator(nimbus::auth::Auth& auth, const emulator::IdentityEmulator& emulator,
                                           const char* email, const char* password) {
  auth.UseEmulator(emulator.host(), static_cast<std::uint32_t>(emulator.port()));
  nimbus::Semaphore done(0);
  auto created = auth.CreateUserWithEmailAndPassword(email, password);
  created.OnCompletion([&done](const nimbus::FutureBase&) { done.Post(); });
  done.Wait();
  return created.error() == 0;
}

}  // namespace velmora::bench
