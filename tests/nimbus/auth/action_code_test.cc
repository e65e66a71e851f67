// Mailed codes: what their request types name, which links are sign-in links, and the
// code taken out of them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nimbus/auth/action_code.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/email_link.h"

namespace nimbus::auth {
namespace {

// Runs tables of inputs through the mailed-code helpers: request type names are mapped to
// operations, and links are searched for a sign-in code. SignInLinkCode returns the code or
// nullopt, and Auth::IsSignInWithEmailLink must give the matching yes or no. A last test damages
// two good links in many ways and checks what holds for any input, not exact results.
TEST(ActionCodeTest, OperationOfEachRequestType) {
  struct Case {
    const char* request_type;
    ActionCodeOperation operation;
  };
  // The match is exact. Another case, a trailing space or a mere prefix gives kUnknown, and so
  // does a name not yet known, so a new kind of code is no error.
  const Case cases[] = {
      {"PASSWORD_RESET", ActionCodeOperation::kPasswordReset},
      {"VERIFY_EMAIL", ActionCodeOperation::kVerifyEmail},
      {"RECOVER_EMAIL", ActionCodeOperation::kRecoverEmail},
      {"EMAIL_SIGNIN", ActionCodeOperation::kEmailSignIn},
      {"VERIFY_AND_CHANGE_EMAIL", ActionCodeOperation::kVerifyAndChangeEmail},
      {"REVERT_SECOND_FACTOR_ADDITION", ActionCodeOperation::kRevertSecondFactorAddition},
      {"", ActionCodeOperation::kUnknown},
      {"password_reset", ActionCodeOperation::kUnknown},
      {"PASSWORD_RESET ", ActionCodeOperation::kUnknown},
      {"VERIFY", ActionCodeOperation::kUnknown},
      {"NEW_KIND_OF_CODE", ActionCodeOperation::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActionCodeOperationFromRequestType(c.request_type), c.operation) << c.request_type;
  }
  // The numbers go to the UI side as they are.
  EXPECT_EQ(static_cast<int>(ActionCodeOperation::kPasswordReset), 1);
  // Pinning the first and the last number catches a value inserted between them, which would shift
  // those after it.
  EXPECT_EQ(static_cast<int>(ActionCodeOperation::kRevertSecondFactorAddition), 6);
}

TEST(EmailLinkTest, SignInLinksAndTheirCodes) {
  struct Case {
    const char* name;
    // A std::string and not a C string, so that one case can hold a NUL: 30 characters, the NUL
    // and 12 more make the 43 passed there. The mode is then "signIn" plus a NUL, which does not
    // match.
    std::string link;
    // An empty code counts as no code, so an expected value is never an empty string.
    std::optional<std::string> code;  // nullopt: not a sign-in link
  };
  // A query is split at '&' before its names and values are decoded, and the first of repeated
  // names counts. Mode and code must come from the same query: the link's own, or that of the link
  // parameter, one level down. For a nested code, "c%252Bd" becomes "c%2Bd" when the link
  // parameter is decoded and "c+d" when the inner query is. '+' is never turned into a space, and
  // broken escapes stay as they are.
  const Case cases[] = {
      {"plain", "https://app.example/finish?mode=signIn&oobCode=abc&apiKey=k", "abc"},
      {"any order, other parameters", "https://app.example/?apiKey=k&oobCode=abc&lang=fr&mode=signIn",
       "abc"},
      {"as the emulator mails it",
       "http://127.0.0.1:9099/emulator/action?mode=signIn&oobCode=X1&apiKey=test-api-key"
       "&continueUrl=https%3A%2F%2Fapp.example%2Ffinish",
       "X1"},
      {"nested link", "https://go.example/?link=https%3A%2F%2Fapp.example%2F%3Fmode%3DsignIn%26oobCode%3Dabc&apn=x",
       "abc"},
      {"nested link, the code encoded inside", "https://go.example/?link=https%3A%2F%2Fa.example%2F%3Fmode%3DsignIn%26oobCode%3Dc%252Bd",
       "c+d"},
      {"the link's own query first",
       "https://a.example/?mode=signIn&oobCode=outer&link=https%3A%2F%2Fb.example%2F%3Fmode%3DsignIn%26oobCode%3Dinner",
       "outer"},
      {"percent-encoded code", "https://a.example/?mode=signIn&oobCode=c%2Bd%3D", "c+d="},
      {"percent-encoded names and values", "https://a.example/?mo%64e=sign%49n&oob%43ode=abc", "abc"},
      {"'+' is kept", "https://a.example/?mode=signIn&oobCode=a+b", "a+b"},
      {"a broken escape is kept", "https://a.example/?mode=signIn&oobCode=%zz%4", "%zz%4"},
      {"the fragment ends the query", "https://a.example/?mode=signIn&oobCode=abc#oobCode=x", "abc"},
      {"the first of repeated names", "https://a.example/?mode=signIn&oobCode=first&oobCode=second",
       "first"},
      {"another mode", "https://a.example/?mode=resetPassword&oobCode=abc", std::nullopt},
      {"mode differs in case", "https://a.example/?mode=SIGNIN&oobCode=abc", std::nullopt},
      {"a later mode does not count", "https://a.example/?mode=verifyEmail&mode=signIn&oobCode=abc",
       std::nullopt},
      {"no code", "https://a.example/?mode=signIn&apiKey=k", std::nullopt},
      {"empty code", "https://a.example/?mode=signIn&oobCode=", std::nullopt},
      {"code without '='", "https://a.example/?mode=signIn&oobCode", std::nullopt},
      {"mode and code in different queries",
       "https://a.example/?mode=signIn&link=https%3A%2F%2Fb.example%2F%3FoobCode%3Dabc", std::nullopt},
      {"an undecoded nested link splits at its '&'",
       "https://a.example/?link=https://b.example/?mode=signIn&oobCode=abc", std::nullopt},
      {"only one link deep",
       "https://a.example/?link=https%3A%2F%2Fb.example%2F%3Flink%3Dhttps%253A%252F%252Fc.example"
       "%252F%253Fmode%253DsignIn%2526oobCode%253Dabc",
       std::nullopt},
      {"parameters in the fragment only", "https://a.example/#?mode=signIn&oobCode=abc", std::nullopt},
      {"parameters without '?'", "mode=signIn&oobCode=abc", std::nullopt},
      {"empty", "", std::nullopt},
      {"not a link", "not a link", std::nullopt},
      {"only separators", "?&&=&=#?", std::nullopt},
      {"a lone '%'", "%", std::nullopt},
      {"a NUL inside", std::string("https://a.example/?mode=signIn\0&oobCode=abc", 43), std::nullopt},
      {"non-UTF-8 bytes", "https://a.example/?mode=signIn&oobCode=\xff\xfe", "\xff\xfe"},
  };
  for (const Case& c : cases) {
    // The whole string is passed, including anything after a NUL, so this check covers every case.
    EXPECT_EQ(SignInLinkCode(c.link), c.code) << c.name;
    // The public check sees the text up to its first NUL, as any C string.
    if (c.link.find('\0') == std::string::npos) {
      // Skipped for links with a NUL, where the two functions would be looking at different texts.
      EXPECT_EQ(Auth::IsSignInWithEmailLink(c.link.c_str()), c.code.has_value()) << c.name;
    }
  }
  // A null link is answered with false, not dereferenced.
  EXPECT_FALSE(Auth::IsSignInWithEmailLink(nullptr));
}

// Links cut short, with a character missing or one of the separators put in anywhere:
// looked at without harm, and a code found is never empty.
TEST(EmailLinkTest, DamagedLinks) {
  // One link carries its code in its own query and ends in a fragment; the other has it nested and
  // encoded twice, so damage also hits the second decoding.
  const std::string links[] = {
      "https://a.example/?mode=signIn&oobCode=c%2Bd&apiKey=k#f",
      "https://go.example/?link=https%3A%2F%2Fa.example%2F%3Fmode%3DsignIn%26oobCode%3Dc%252Bd",
  };
  std::vector<std::string> damaged;
  for (const std::string& link : links) {
    // The end position is included, which puts the undamaged link in the list and also appends
    // each piece at the end. A link of n characters gives n+1 cuts, n removals and 6(n+1)
    // insertions, so the first one, with 55 characters, gives 447 texts.
    for (std::size_t at = 0; at <= link.size(); ++at) {
      damaged.push_back(link.substr(0, at));
      // At the end position there is no character to remove, and substr(at + 1) would throw there.
      if (at < link.size()) damaged.push_back(link.substr(0, at) + link.substr(at + 1));
      for (const char piece : {'%', '&', '=', '#', '?', '\0'}) {
        // Adding a char, not a C string, makes '\0' a real character in the middle of the text.
        damaged.push_back(link.substr(0, at) + piece + link.substr(at));
      }
    }
  }
  std::size_t still_links = 0;
  for (const std::string& link : damaged) {
    const std::optional<std::string> code = SignInLinkCode(link);
    // Finding no code is a valid answer for a damaged link; what counts then is that the call
    // returned normally.
    if (!code) continue;
    EXPECT_FALSE(code->empty()) << link;
    ++still_links;
  }
  // Most damage outside the code leaves the link usable; some damage does not.
  EXPECT_GT(still_links, 0u);
  // Some damage must be noticed: the first link cut after 30 characters ends in "mode=signIn" and
  // has no code. The lower bound above shows that the check for empty codes ran at least once.
  EXPECT_LT(still_links, damaged.size());
}

}  // namespace
}  // namespace nimbus::auth
