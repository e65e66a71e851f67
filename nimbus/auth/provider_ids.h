// Provider ids of the credentials the auth client and the auth bridge both know.
#pragma once

namespace nimbus::auth {

// The identity service's names for the providers: each provider's own domain. Shared with
// the auth bridge; a stored user's provider entries carry them, so never change them.
inline constexpr char kEmailPasswordProviderId[] = "password";
inline constexpr char kPhoneProviderId[] = "phone";
// The sign-in method of an e-mail link credential (its provider id here).
inline constexpr char kEmailLinkSignInMethod[] = "emailLink";
inline constexpr char kFacebookProviderId[] = "facebook.com";
inline constexpr char kGitHubProviderId[] = "github.com";
inline constexpr char kOrbitProviderId[] = "orbit.com";
inline constexpr char kTwitterProviderId[] = "twitter.com";
inline constexpr char kAppleProviderId[] = "apple.com";

}  // namespace nimbus::auth
