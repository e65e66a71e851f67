// Tests of the browser step's HTTP side: the forms read off a page, and the play of a provider's
// page against local servers (the page, the provider's answer and the loopback page each one
// server, so every request and reply is seen byte for byte).
// The test server's socket headers must come before anything that brings windows.h.
#include "tests/support/raw_http_server.h"

#include "page_forms.h"
#include "provider_page_play.h"
#include "tests/platform/engine/provider_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using tessera_standin::BrowserChoice;
using tessera_standin::PageForm;
using tessera_standin::PageText;
using tessera_standin::PlayProviderPage;
using tessera_standin::ReadPageForms;
using tessera_standin::testing::Http;
using tessera_standin::testing::ProviderPage;

// Checks the reading of forms and page text on fixed markup, then the rule for loopback addresses,
// then whole plays over HTTP. In a play, PlayProviderPage fetches a page, posts the form that
// matches the choice and follows the provider's redirect to the loopback page. The play tests
// share a fixture of three local servers: replies are set before a play, and the outcome's report
// and the servers' request logs are read after it.
TEST(PageFormsTest, ReadsFormsAsABrowserOffersThem) {
  const std::vector<PageForm> forms = ReadPageForms(ProviderPage("/emulator/auth/provider?x=1&amp;y=2"));
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0].method, "post");
  // The page was built with &amp; in its action, so this also shows that references in attribute
  // values are decoded.
  EXPECT_EQ(forms[0].action, "/emulator/auth/provider?x=1&y=2");
  // The size checks are fatal because the lines after them index into the vector.
  ASSERT_EQ(forms[0].fields.size(), 3u);
  EXPECT_EQ(forms[0].fields[0].value, "s1") << "numeric references decode";
  EXPECT_EQ(forms[0].fields[2].value, "fed<1>");
  EXPECT_TRUE(forms[0].fields[2].hidden);
  EXPECT_EQ(forms[0].buttons, std::vector<std::string>{"Continue as ada@example.com"});
  ASSERT_EQ(forms[1].fields.size(), 5u);
  EXPECT_EQ(forms[1].fields[2].name, "email");
  EXPECT_EQ(forms[1].fields[2].label, "E-mail");
  EXPECT_EQ(forms[1].fields[4].label, "Photo URL");
  EXPECT_FALSE(forms[1].fields[4].hidden);
  EXPECT_EQ(forms[2].buttons, std::vector<std::string>{"Cancel"});
}

// What a page may hold around its forms, as browsers take it.
TEST(PageFormsTest, MarkupAroundFormsIsTakenAsBrowsersTakeIt) {
  // A row describes the last form only; empty strings stand for a form without buttons or fields.
  struct Case {
    const char* name;
    std::string html;
    std::size_t forms;
    std::string first_button;  // of the last form
    std::string first_value;   // of the last form's first field
  };
  // Two rows worked through: with the checkboxes, c is unchecked and left out, so the first field
  // is d with value 2. In &#x41;&#66;&bogus; the hex and decimal references become A and B, while
  // the unknown name stays as written.
  const Case cases[] = {
      {"comment and script hold no form",
       "<!-- <form><button>Hidden</button></form> --><script>var s = '<form><button>X</button></form>';</script>"
       "<FORM METHOD=POST><INPUT TYPE=hidden NAME=a VALUE=b><INPUT TYPE=submit VALUE=Go></FORM>",
       1, "Go", "b"},
      {"single quotes, unquoted values, blanks in a button",
       "<form method='post'><input type=hidden name='k' value='v w'><button>\n  Continue\n  as  x </button></form>",
       1, "Continue as x", "v w"},
      {"unchecked boxes and plain buttons send nothing",
       "<form><input type=checkbox name=c value=1><input type=checkbox name=d value=2 checked>"
       "<button type=button>Not this</button><button type=submit>This</button></form>",
       1, "This", "2"},
      {"an unclosed form and a stray closing tag", "</form><form><input name=n value=&#x41;&#66;&bogus;>", 1, "",
       "AB&bogus;"},
      {"references out of range become a replacement character", "<form><input name=n value='&#x110000;&#0;'></form>",
       1, "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a page cut off inside a tag", "<form><input name=n value=\"cut", 1, "", "cut"},
      {"no forms", "<p>Nothing to sign in with.</p>", 0, "", ""},
  };
  for (const Case& c : cases) {
    const std::vector<PageForm> forms = ReadPageForms(c.html);
    ASSERT_EQ(forms.size(), c.forms) << c.name;
    // The row without forms ends here, since back() on an empty vector is undefined.
    if (forms.empty()) continue;
    const PageForm& last = forms.back();
    EXPECT_EQ(last.buttons.empty() ? "" : last.buttons[0], c.first_button) << c.name;
    EXPECT_EQ(last.fields.empty() ? "" : last.fields[0].value, c.first_value) << c.name;
  }
}

// The 300 forms and 300 fields have to exceed kMaxForms and kMaxFields; raising either limit past
// 300 makes its check fail. Input over a limit is cut to it, and what was read before is still
// returned.
TEST(PageFormsTest, FormsAndFieldsAreBounded) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "<form><input name=a value=1>";
  std::string wide = "<form>";
  for (int i = 0; i < 300; ++i) wide += "<input type=hidden name=f value=1>";
  EXPECT_EQ(ReadPageForms(many).size(), tessera_standin::kMaxForms);
  EXPECT_EQ(ReadPageForms(wide).at(0).fields.size(), tessera_standin::kMaxFields);
}

// Title, style and comment contents are left out, and the line break and &nbsp; each come out as
// one plain space. The second argument limits the length in bytes: 50 letters and a two-byte
// character make 52, so a limit of 51 falls inside that character and only the 50 letters remain.
TEST(PageFormsTest, PageTextIsWhatAPersonReads) {
  EXPECT_EQ(PageText("<html><head><title>T</title><style>p{}</style></head><body><p>Signed in.</p>\n<p>You can "
                     "close&nbsp;this &amp; go.</p><!-- not shown --></body></html>",
                     300),
            "Signed in. You can close this & go.");
  EXPECT_EQ(PageText("<p>" + std::string(50, 'x') + "\xC3\xA9</p>", 51), std::string(50, 'x'))
      << "cut before a character, not inside it";
}

// Addresses from network replies that would leave this machine, or go to a name lookup, are no
// loopback pages.
TEST(ProviderPagePlayUrlTest, OnlyHttpOnThisMachineIsLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:9099/emulator/auth/provider?sessionId=s", true},
      {"HTTP://127.0.0.1/", true},
      {"http://127.3.4.5", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:8080/", true},
      {"http://127.0.0.1.example.com/", false},
      {"http://127.0.0.256/", false},
      {"http://127.1/", false},
      {"http://127.0.0.1:99999999/", false},
      {"http://0x7f.0.0.1/", false},
      {"http://user@127.0.0.1/", false},
      {"https://127.0.0.1/", false},
      {"http://192.0.2.1/", false},
      {"http:///path", false},
      {"ftp://127.0.0.1/", false},
      {"", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(tessera_standin::IsLoopbackHttpUrl(url), loopback) << url;
  // The query and the fragment both go, which keeps a session id out of text that quotes the
  // address.
  EXPECT_EQ(tessera_standin::UrlWithoutQuery("http://127.0.0.1:1/p?sessionId=s#f"), "http://127.0.0.1:1/p");
}

// The provider's page, its answer to the form and the app's loopback page: three servers.
class ProviderPagePlayTest : public ::testing::Test {
 protected:
  // All three servers start before a reply is set, because the replies hold addresses: the page
  // names the provider's and the provider's redirect names the loopback page's. A failed start is
  // fatal here, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(page_.Start() && provider_.Start() && loopback_.Start());
    page_.SetReply(Http("200 OK", "Content-Type: text/html\r\n", ProviderPage(provider_.Url("/emulator/auth/provider"))));
    provider_.SetReply(Http("303 See Other", "Location: " + loopback_.Url("/0123abcd?code=c1&state=st") + "\r\n", ""));
    loopback_.SetReply(Http("200 OK", "Content-Type: text/html\r\n",
                            "<p>Signed in. You can close this window and return to Velmora.</p>"));
  }

  // Returns what follows the blank line that ends the headers; the request must contain that line.
  static std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

  velmora::testing::RawHttpServer page_;
  velmora::testing::RawHttpServer provider_;
  velmora::testing::RawHttpServer loopback_;
};

TEST_F(ProviderPagePlayTest, SubmitsTheChosenFormAndFollowsTheRedirect) {
  // The posted text is compared with the whole request body, so field order and encoding count;
  // chose is the start of the expected report.
  struct Case {
    BrowserChoice choice;
    std::string posted;
    std::string chose;
  };
  // For a new account the choice fills the visible fields, while sessionId and action come from
  // the page. Encoding follows form rules: the space in "Ada L" becomes +, and @ becomes %40. For
  // an existing account, the address picks the button "Continue as ..." and that form's hidden
  // value fed<1> is sent as fed%3C1%3E.
  const Case cases[] = {
      {{BrowserChoice::Kind::kNew, "new@example.com", "Ada L", "http://127.0.0.1:1/p.png"},
       "sessionId=s1&action=new&email=new%40example.com&displayName=Ada+L&photoUrl=http%3A%2F%2F127.0.0.1%3A1%2Fp.png",
       "chose \"Continue\""},
      {{BrowserChoice::Kind::kAccount, "ada@example.com", "", ""},
       "sessionId=s1&action=account&federatedId=fed%3C1%3E", "chose \"Continue as ada@example.com\""},
      {{BrowserChoice::Kind::kCancel, "", "", ""}, "sessionId=s1&action=cancel", "chose \"Cancel\""},
  };
  // The servers keep their request logs across the loop, so play i is expected to add entry i to
  // each; hence the index and the i + 1 below.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto outcome = PlayProviderPage(page_.Url("/emulator/auth/provider?sessionId=s1"), c.choice, milliseconds(10000));
    EXPECT_TRUE(outcome.ok) << outcome.report;
    EXPECT_EQ(outcome.report, c.chose + " on the provider page; the loopback page (HTTP 200) reads \"Signed in. You can "
                                        "close this window and return to Velmora.\"");
    const auto posted = provider_.requests();
    ASSERT_EQ(posted.size(), i + 1);
    // rfind with position 0 can match only at the start, so comparing with 0 tests for a prefix.
    EXPECT_EQ(posted[i].rfind("POST /emulator/auth/provider HTTP/1.1\r\n", 0), 0u) << posted[i];
    EXPECT_NE(posted[i].find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_EQ(Body(posted[i]), c.posted);
    const auto landed = loopback_.requests();
    ASSERT_EQ(landed.size(), i + 1);
    EXPECT_EQ(landed[i].rfind("GET /0123abcd?code=c1&state=st HTTP/1.1\r\n", 0), 0u) << landed[i];
  }
  EXPECT_EQ(page_.requests().at(0).rfind("GET /emulator/auth/provider?sessionId=s1 HTTP/1.1\r\n", 0), 0u);
}

// The addresses come from network replies: nothing off this machine is fetched, and every way
// the page can fail the choice says why.
TEST_F(ProviderPagePlayTest, FailsSayingWhyAndFetchesNothingOffThisMachine) {
  // The page offers no button for this address, so this choice fails before a form is sent.
  const BrowserChoice account{BrowserChoice::Kind::kAccount, "bob@example.com", "", ""};
  const BrowserChoice cancel{BrowserChoice::Kind::kCancel, "", "", ""};
  const std::string good_page = Http("200 OK", "", ProviderPage(provider_.Url("/emulator/auth/provider")));
  // The text in says may stand anywhere in the report. The request count tells where a play
  // stopped: 0 means before the form was posted, 1 means after the provider had answered.
  struct Case {
    const char* name;
    std::string page_reply;      // empty: the fixture's
    std::string provider_reply;  // empty: the fixture's
    std::string url;             // empty: the page server's
    BrowserChoice choice;
    std::string says;
    std::size_t provider_requests;
  };
  // The last row's body is (1 << 20) + 1 bytes, one more than 1 MiB.
  const Case cases[] = {
      {"not on this machine", "", "", "http://192.0.2.1/emulator/auth/provider?sessionId=s", cancel,
       "not fetched: http://192.0.2.1/emulator/auth/provider is no http page on this machine", 0},
      {"https", "", "", "https://127.0.0.1:1/", cancel, "not fetched: https://127.0.0.1:1/ is no http page", 0},
      {"a user part", "", "", "http://127.0.0.1@192.0.2.1/", cancel, "is no http page on this machine", 0},
      {"no such account", "", "", "", account, "the provider page offers no \"Continue as bob@example.com\" button", 0},
      {"page not found", Http("404 Not Found", "", "gone"), "", "", cancel, "answered HTTP 404", 0},
      {"form off this machine", Http("200 OK", "", ProviderPage("http://192.0.2.1/emulator/auth/provider")), "", "",
       cancel, "the provider page's form goes to an address off this machine", 0},
      {"form sent with GET",
       Http("200 OK", "", "<form action=/x><input type=hidden name=a value=b><button>Cancel</button></form>"), "", "",
       cancel, "the provider page's form is not sent with POST", 0},
      {"redirect off this machine", good_page, Http("303 See Other", "Location: http://192.0.2.1/t?code=c\r\n", ""), "",
       cancel, "chose \"Cancel\": the provider redirected off this machine", 1},
      {"no redirect", good_page, Http("400 Bad Request", "Content-Type: text/html\r\n", "<p>Session expired</p>"), "",
       cancel, "chose \"Cancel\": the provider answered HTTP 400 (Session expired), not a redirect", 1},
      {"page larger than 1 MiB", Http("200 OK", "", std::string((1 << 20) + 1, 'x')), "", "", cancel,
       "a reply larger than 1 MiB", 0},
  };
  for (const Case& c : cases) {
    // A fresh provider for each row starts with an empty log, so the count at the end of the loop
    // belongs to that row alone.
    velmora::testing::RawHttpServer provider;
    ASSERT_TRUE(provider.Start());
    const std::string own = provider.Url("/emulator/auth/provider");
    // Rewrites the fixture provider's address in a page to this row's server, so that forms are
    // posted there. The search resumes after the inserted text, never inside it, and a reply
    // without the address passes through unchanged.
    auto point = [&](std::string reply) {
      const std::string fixture = provider_.Url("/emulator/auth/provider");
      for (std::size_t at = reply.find(fixture); at != std::string::npos; at = reply.find(fixture, at + own.size())) {
        reply.replace(at, fixture.size(), own);
      }
      return reply;
    };
    page_.SetReply(point(c.page_reply.empty() ? good_page : c.page_reply));
    // The default answer redirects to the loopback page, so a row that wrongly got this far would
    // show up in the final check on loopback_.
    provider.SetReply(c.provider_reply.empty()
                          ? Http("303 See Other", "Location: " + loopback_.Url("/t") + "\r\n", "")
                          : c.provider_reply);
    const auto outcome = PlayProviderPage(c.url.empty() ? page_.Url("/p") : c.url, c.choice, milliseconds(10000));
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_NE(outcome.report.find(c.says), std::string::npos) << c.name << ": " << outcome.report;
    EXPECT_EQ(provider.requests().size(), c.provider_requests) << c.name;
  }
  // loopback_ is shared by all rows, so one check after the loop covers every play.
  EXPECT_TRUE(loopback_.requests().empty()) << "no failed play reaches the loopback page";
}

TEST_F(ProviderPagePlayTest, AServerThatIsGoneFailsThePlayAtOnce) {
  // Starting a server and stopping it again gives a well-formed loopback address where nothing
  // listens any more.
  velmora::testing::RawHttpServer gone;
  ASSERT_TRUE(gone.Start());
  const std::string url = gone.Url("/p");
  gone.Stop();
  const auto start = std::chrono::steady_clock::now();
  // The default choice is enough, because no page arrives to apply it to.
  const auto outcome = PlayProviderPage(url, {}, milliseconds(2000));
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.report.find("did not answer"), std::string::npos) << outcome.report;
  // The 5 s bound lies above the 2 s limit given to the play, so it holds whether the connection
  // is refused or the wait runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
