// Test helper: sets and removes this process's environment variables (the C runtime's copy
// and the system's, which _putenv_s both change).
#pragma once

#include <cstdlib>

namespace velmora::testing {

inline void SetProcessEnv(const char* name, const char* value) { _putenv_s(name, value); }
// An empty value removes the variable.
inline void UnsetProcessEnv(const char* name) { _putenv_s(name, ""); }

}  // namespace velmora::testing
