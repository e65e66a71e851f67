// Test helper: sets and removes this process's environment variables.
#pragma once

#include <cstdlib>

namespace velmora::testing {

// A variable set to "" stays set (and reads back as "").
inline constexpr bool kEnvKeepsEmptyValues = true;

inline void SetProcessEnv(const char* name, const char* value) { ::setenv(name, value, 1); }
inline void UnsetProcessEnv(const char* name) { ::unsetenv(name); }

}  // namespace velmora::testing
