// Test helper: sets and removes this process's environment variables (the C runtime's copy
// and the system's, which _putenv_s both change).
#pragma once

#include <cstdlib>

namespace velmora::testing {

// The C runtime removes a variable set to "": "set but empty" cannot be arranged.
inline constexpr bool kEnvKeepsEmptyValues = false;

inline void SetProcessEnv(const char* name, const char* value) { _putenv_s(name, value); }
// An empty value removes the variable.
inline void UnsetProcessEnv(const char* name) { _putenv_s(name, ""); }

}  // namespace velmora::testing
