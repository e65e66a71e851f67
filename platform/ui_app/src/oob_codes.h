// UI application stand-in: the newest out-of-band code the identity emulator keeps for an
// address, so a script can follow a mail without a mail server.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tessera_standin {

struct OobCode {
  std::string code;
  std::string link;  // empty when the emulator gave none
};

struct OobLookup {
  std::optional<OobCode> found;
  std::string error;  // why nothing was found, for the transcript
};

// The emulator's "127.0.0.1:<port>" as the auth client finds it: only when USE_AUTH_EMULATOR is
// set, the port from AUTH_EMULATOR_PORT (9099 without it). Otherwise nothing and *why is set.
std::optional<std::string> EmulatorAddressFromEnvironment(std::string* why);

// GET http://<address>/emulator/v1/oobCodes within `timeout` (the reply is capped at 1 MiB) and
// the last listed entry with that request type and e-mail (ASCII case ignored). Any thread.
OobLookup FetchNewestOobCode(const std::string& address, const std::string& request_type,
                             const std::string& email, std::chrono::milliseconds timeout);

}  // namespace tessera_standin
