// Provider ids of the credentials the auth client and the auth bridge both know.
#pragma once

namespace nimbus::auth {

// The identity service's names for the providers. Shared with the auth bridge; a
// stored user's provider entries carry them, so never change them.
inline constexpr char kEmailPasswordProviderId[] = "password";
inline constexpr char kPhoneProviderId[] = "phone";
inline constexpr char kFacebookProviderId[] = "facebook.example";
inline constexpr char kGitHubProviderId[] = "github.example";
inline constexpr char kOrbitProviderId[] = "orbit.example";
inline constexpr char kTwitterProviderId[] = "twitter.example";
inline constexpr char kAppleProviderId[] = "apple.example";

}  // namespace nimbus::auth
