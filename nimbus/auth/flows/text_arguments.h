// The rule for the C-text arguments of the Auth's and the User's operations.
#pragma once

namespace nimbus::auth {

// Whether a text argument is missing: null and "" alike. Pure; any thread.
inline bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace nimbus::auth
