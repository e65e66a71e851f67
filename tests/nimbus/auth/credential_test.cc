// Credentials: factories, providers, and the requests (postBody) they become.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "nimbus/auth/credential.h"
#include "nimbus/auth/provider_credentials.h"
#include "nimbus/auth/provider_ids.h"
#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/sign_up.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/auth/rpc/verify_password.h"
#include "tests/nimbus/auth/auth_rpc_test_support.h"

namespace nimbus::auth {
namespace {

using testing::AuthRpcTest;
using testing::LogCapture;

// Checks how the credential factories turn their arguments into credentials, and how those become
// the requests sent for them. Federated credentials build a VerifyAssertionRequest whose postBody
// carries the provider and tokens, while MakeCredentialRequest chooses the request type for e-mail
// credentials from the implementation and the linking flag. Bad input has two outcomes: a null
// factory argument logs an assertion and gives an empty credential, and a credential that cannot
// become a request gives a null request. The fixture supplies the app and the log that these
// checks read.
TEST_F(AuthRpcTest, IdentityProviderPostBodies) {
  struct Case {
    const char* name;
    Credential credential;
    const char* provider;
    const char* post_body;
  };
  // An ID token wins over an access token, and null counts as empty for the optional tokens. The
  // OAuth overloads differ in their third argument: with four arguments it is the nonce, with
  // three the access token. So ("oidc.p", "idt", "at") yields id_token=idt and drops "at".
  const Case cases[] = {
      {"facebook", GetFacebookCredential("fb"), kFacebookProviderId,
       "providerId=facebook.com&access_token=fb"},
      {"github", GetGitHubCredential("gh"), kGitHubProviderId,
       "providerId=github.com&access_token=gh"},
      {"orbit, both tokens: the ID token only", GetOrbitCredential("oid", "oat"), kOrbitProviderId,
       "providerId=orbit.com&id_token=oid"},
      {"orbit, empty ID token", GetOrbitCredential("", "oat"), kOrbitProviderId,
       "providerId=orbit.com&access_token=oat"},
      {"orbit, null ID token", GetOrbitCredential(nullptr, "oat"), kOrbitProviderId,
       "providerId=orbit.com&access_token=oat"},
      {"orbit, nothing", GetOrbitCredential(nullptr, nullptr), kOrbitProviderId,
       "providerId=orbit.com&access_token="},
      {"twitter: token before secret", GetTwitterCredential("tw", "sec"), kTwitterProviderId,
       "providerId=twitter.com&access_token=tw&oauth_token_secret=sec"},
      {"oauth with ID token and nonce", GetOAuthCredential("oidc.p", "idt", "n1", "at"), "oidc.p",
       "providerId=oidc.p&id_token=idt&nonce=n1"},
      {"oauth with access token only", GetOAuthCredential("oidc.p", "", "", nullptr), "oidc.p",
       "providerId=oidc.p&access_token="},
      {"oauth access token and nonce", GetOAuthCredential("oidc.p", "", "n2", "at"), "oidc.p",
       "providerId=oidc.p&access_token=at&nonce=n2"},
      {"oauth without nonce", GetOAuthCredential("oidc.p", "idt", "at"), "oidc.p",
       "providerId=oidc.p&id_token=idt"},
  };
  for (const Case& c : cases) {
    // Fatal, because the lines below go through the implementation pointer.
    ASSERT_TRUE(c.credential.is_valid()) << c.name;
    EXPECT_EQ(c.credential.provider(), c.provider) << c.name;
    EXPECT_EQ(c.credential.error_code(), 0);
    // The cast reaches MakeVerifyAssertionRequest, which belongs to the federated implementation
    // and not to Credential itself.
    const auto* federated = dynamic_cast<const IdentityProviderCredential*>(c.credential.impl());
    ASSERT_NE(federated, nullptr) << c.name;
    std::unique_ptr<VerifyAssertionRequest> request =
        federated->MakeVerifyAssertionRequest(*app_, kApiKey);
    EXPECT_EQ(request->table().postBody, c.post_body) << c.name;
    EXPECT_EQ(request->table().requestUri, request->url()) << c.name;
    // The table and the rendered JSON are separate copies of the body. Setting postBody without
    // rendering again would pass the table check above and still send the old text, so the final
    // text is searched too.
    EXPECT_NE(request->post_fields().find(std::string("\"postBody\": \"") + c.post_body + "\""),
              std::string::npos)
        << c.name << ": body not regenerated";
  }
}

TEST_F(AuthRpcTest, EmailCredentialBecomesPasswordOrSignUpRequest) {
  const Credential credential = GetEmailCredential("a@b.example", "pw");
  EXPECT_EQ(credential.provider(), kEmailPasswordProviderId);
  std::unique_ptr<AuthRequest> sign_in =
      MakeCredentialRequest(credential.impl(), *app_, kApiKey, /*linking=*/false);
  // Without linking, an e-mail credential signs in to an existing account, hence a password check.
  ASSERT_NE(dynamic_cast<VerifyPasswordRequest*>(sign_in.get()), nullptr);
  EXPECT_EQ(sign_in->table().email, "a@b.example");
  EXPECT_EQ(sign_in->table().password, "pw");
  std::unique_ptr<AuthRequest> link =
      MakeCredentialRequest(credential.impl(), *app_, kApiKey, /*linking=*/true);
  // With linking, the same credential has to add the address and password to an account, which is
  // done by a sign-up request.
  ASSERT_NE(dynamic_cast<SignUpRequest*>(link.get()), nullptr);
  EXPECT_EQ(link->table().email, "a@b.example");
}

TEST_F(AuthRpcTest, EmailLinkCredentialBecomesEmailLinkSignin) {
  const Credential credential =
      GetEmailLinkCredential("a@b.example", "https://a.example/?mode=signIn&oobCode=c%2Bd");
  EXPECT_EQ(credential.provider(), kEmailLinkSignInMethod);
  const auto* link = dynamic_cast<const EmailLinkAuthCredential*>(credential.impl());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->email(), "a@b.example");
  // The credential keeps the link as given, still percent-encoded; decoding happens when the
  // request is built.
  EXPECT_EQ(link->link(), "https://a.example/?mode=signIn&oobCode=c%2Bd");
  // Signing in and linking send the same request; linking gets its ID token later.
  for (const bool linking : {false, true}) {
    std::unique_ptr<AuthRequest> request =
        MakeCredentialRequest(credential.impl(), *app_, kApiKey, linking);
    ASSERT_NE(dynamic_cast<EmailLinkSigninRequest*>(request.get()), nullptr) << linking;
    EXPECT_EQ(request->table().email, "a@b.example");
    // The code is decoded on the way into the request: %2B in the link becomes a plus sign, so
    // c%2Bd is sent as c+d.
    EXPECT_EQ(request->table().oobCode, "c+d");
    EXPECT_EQ(request->table().idToken, "");
  }

  // The sign-in checks refuse these first; here they are asserted and give no request.
  const Credential not_a_sign_in_link =
      GetEmailLinkCredential("a@b.example", "https://a.example/?mode=resetPassword&oobCode=c");
  // Cleared so that the message found below can come only from the next call; the same text is
  // expected twice in this test.
  log_.Clear();
  EXPECT_EQ(MakeCredentialRequest(not_a_sign_in_link.impl(), *app_, kApiKey, false), nullptr);
  EXPECT_TRUE(log_.Contains("ASSERT: e-mail link credential with a sign-in link"));
  // The provider id says e-mail link, but the implementation is an OAuth one.
  // MakeCredentialRequest has to look at the implementation, since the name alone would lead it to
  // read a link that is not there.
  const Credential impostor = GetOAuthCredential(kEmailLinkSignInMethod, "i", "", nullptr);
  log_.Clear();
  EXPECT_EQ(MakeCredentialRequest(impostor.impl(), *app_, kApiKey, false), nullptr);
  EXPECT_TRUE(log_.Contains("ASSERT: e-mail link credential with a sign-in link"));
}

TEST_F(AuthRpcTest, NullFactoryArgumentsGiveEmptyCredentials) {
  struct Case {
    // A function rather than a finished credential, so the factory runs inside the loop, after the
    // log is cleared, and its assertion is seen with its own case.
    std::function<Credential()> make;
    const char* assertion;
  };
  // Each expected text is the condition the factory asserts, so it names all the arguments that
  // may not be null. The access token of the four-argument OAuth form is not among them.
  const Case cases[] = {
      {[] { return GetEmailCredential("e", nullptr); }, "email && password"},
      {[] { return GetEmailLinkCredential(nullptr, "l"); }, "email && link"},
      {[] { return GetEmailLinkCredential("e", nullptr); }, "email && link"},
      {[] { return GetFacebookCredential(nullptr); }, "access_token"},
      {[] { return GetGitHubCredential(nullptr); }, "token"},
      {[] { return GetTwitterCredential("t", nullptr); }, "token && secret"},
      {[] { return GetOAuthCredential("p", "i", nullptr, "a"); },
       "provider_id && id_token && raw_nonce"},
      {[] { return GetOAuthCredential(nullptr, "i", "a"); }, "provider_id && id_token && access_token"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    const Credential credential = c.make();
    EXPECT_FALSE(credential.is_valid()) << c.assertion;
    EXPECT_TRUE(log_.Contains(std::string("ASSERT: ") + c.assertion)) << c.assertion;
  }
  log_.Clear();
  // A default credential has no implementation: asking for its provider logs and gives an empty
  // string.
  const Credential empty;
  EXPECT_EQ(empty.provider(), "");
  EXPECT_TRUE(log_.Contains("is_valid()"));
  EXPECT_TRUE(log_.Contains("Credential doesn't have an valid impl"));
  // The null implementation is passed straight on and must give a null request.
  EXPECT_EQ(MakeCredentialRequest(empty.impl(), *app_, kApiKey, false), nullptr);
}

TEST_F(AuthRpcTest, CopiesShareTheImplementation) {
  const Credential original = GetGitHubCredential("gh");
  const Credential copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  // Equal pointers show that a copy refers to the same implementation, so copying a credential
  // duplicates no tokens.
  EXPECT_EQ(copy.impl(), original.impl());
}

}  // namespace
}  // namespace nimbus::auth
