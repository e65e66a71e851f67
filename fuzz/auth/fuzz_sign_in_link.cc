// Fuzz target: a sign-in link as the UI side hands it over, told apart from other links
// and its code taken out. A code found must be one the link could carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "nimbus/auth/auth.h"
#include "nimbus/auth/email_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string link(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> code = nimbus::auth::SignInLinkCode(link);
  // Decoding only ever shortens, and the two entry points must agree.
  if (code && (code->empty() || code->size() > link.size())) std::abort();
  if (code.has_value() != nimbus::auth::Auth::IsSignInWithEmailLink(link.c_str()) &&
      link.find('\0') == std::string::npos) {
    std::abort();
  }
  return 0;
}
