// Sign-in links: telling them from other links, and taking their code out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbus::auth {

// The code of a sign-in link: the first query of the two that holds mode=signIn and a
// non-empty oobCode, the link's own or that of the link in its `link` parameter. Names
// and values are percent-decoded ('+' stays '+'); the first of repeated names counts;
// the query ends at '#'. nullopt for anything else, garbage included. Pure; any thread.
std::optional<std::string> SignInLinkCode(std::string_view link);

}  // namespace nimbus::auth
