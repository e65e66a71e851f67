// Unguessable tokens from the operating system's random source.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace nimbus::net {

// `bytes` bytes from BCryptGenRandom as 2 * `bytes` lowercase hex digits; nullopt when the
// system gives none. Any thread; may block only while the system seeds its generator at boot.
[[nodiscard]] std::optional<std::string> RandomHexToken(std::size_t bytes);

}  // namespace nimbus::net
