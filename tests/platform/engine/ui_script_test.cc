// Tests of the UI-side script: parsing its literals, and its runner against a host played by the test.
// The test server's socket headers must come before anything that brings windows.h.
#include "tests/support/raw_http_server.h"

#include "ui_script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embedding/platform_task_window.h"
#include "tessera_desktop.h"
#include "tessera_driver.h"
#include "tests/platform/engine/provider_pages.h"
#include "tests/support/scoped_env.h"
#ifndef _WIN32
#include <shellapi.h>
#endif

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using tessera_standin::ParseScript;
using tessera_standin::Script;
using tessera_standin::ScriptRunner;
using tessera_standin::UiValue;

// One literal as `let` reads it: nothing and the parse error when it is refused.
std::optional<UiValue> Literal(const std::string& text, std::string* error) {
  // Wrapping the literal in a one-line script sends it through the real parser, so the errors
  // expected by the callers begin with line number 1.
  std::optional<Script> script = ParseScript("let $v = " + text + "\n", error);
  if (!script) return std::nullopt;
  return script->steps.at(0).value;
}

TEST(UiScriptParseTest, NumbersAreDecimalAndInRange) {
  struct Case {
    const char* text;
    UiValue::Kind kind;
    bool wide;
    const char* error;  // null: accepted
  };
  using K = UiValue::Kind;
  // `wide` marks integers that need or ask for 64 bits: 42 is narrow, 42L is wide by its suffix,
  // and -2147483649 is wide because it lies one below the 32-bit minimum. The 64-bit limits are
  // tested on both sides: 9223372036854775807 is accepted, and one more is refused.
  const Case cases[] = {
      {"42", K::kInt, false, nullptr},
      {"-2147483649", K::kInt, true, nullptr},
      {"42L", K::kInt, true, nullptr},
      {"9223372036854775807", K::kInt, true, nullptr},
      {"-9223372036854775808", K::kInt, true, nullptr},
      {"1.5", K::kDouble, false, nullptr},
      {"-2e-3", K::kDouble, false, nullptr},
      {".5", K::kDouble, false, nullptr},
      {"9223372036854775808", K::kInt, false, "1: integer 9223372036854775808 does not fit 64 bits"},
      {"-99999999999999999999L", K::kInt, false, "1: integer -99999999999999999999L does not fit 64 bits"},
      {"0x10", K::kInt, false, "1: '0x10' is not a decimal number"},
      {"1e", K::kInt, false, "1: '1e' is not a decimal number"},
      {"1.5.2", K::kInt, false, "1: '1.5.2' is not a decimal number"},
      {"1.5L", K::kInt, false, "1: '1.5L': L follows integers only"},
      {"1e400", K::kInt, false, "1: number 1e400 is out of range"},
      {"nan", K::kInt, false, "1: 'nan' is not a finite number"},
      {"-Infinity", K::kInt, false, "1: '-Infinity' is not a finite number"},
      {"[1, inf]", K::kInt, false, "1: 'inf' is not a finite number"},
      {"nothing", K::kInt, false, "1: unknown word 'nothing'"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<UiValue> value = Literal(c.text, &error);
    if (c.error != nullptr) {
      EXPECT_FALSE(value) << c.text;
      EXPECT_EQ(error, c.error);
      // A refused literal has no value, so the kind and width listed for it are fillers and are
      // not compared.
      continue;
    }
    ASSERT_TRUE(value) << c.text << ": " << error;
    EXPECT_EQ(value->kind, c.kind) << c.text;
    EXPECT_EQ(value->wide, c.wide) << c.text;
  }
  std::string error;
  // The smallest 64-bit integer has no positive counterpart, so a parser that read the digits
  // first and negated them afterwards would fail on it.
  EXPECT_EQ(Literal("-9223372036854775808", &error)->integer, INT64_MIN);
  EXPECT_EQ(Literal("-2e-3", &error)->number, -0.002);
}

// One step's line parsed: refused with `error`, or (null) accepted and returned.
std::optional<Script> ParsesAs(const char* text, const char* error) {
  // The newline is added here, so cases list bare lines. The script is returned on acceptance for
  // callers that want to look into the parsed step.
  std::string said;
  std::optional<Script> script = ParseScript(std::string(text) + "\n", &said);
  if (error != nullptr) {
    EXPECT_FALSE(script) << text;
    EXPECT_EQ(said, error) << text;
    return std::nullopt;
  }
  EXPECT_TRUE(script) << text << ": " << said;
  return script;
}

TEST(UiScriptParseTest, OobNamesAKindAnAddressAndOneOrTwoVariables) {
  const char* usage = "1: oob takes a request type, an e-mail, $code and optionally $link";
  struct Case {
    const char* text;
    const char* error;  // null: accepted
  };
  // The error depends on how far parsing gets. With no address at all the value reader complains
  // first ("missing value"), whereas a missing variable gives the usage line. In the last case the
  // open quote swallows ` $code` as well, so the string is reported as unterminated.
  const Case cases[] = {
      {"oob PASSWORD_RESET \"a@b.c\" $code", nullptr},
      {"oob EMAIL_SIGNIN $email $code $link", nullptr},
      {"oob", usage},
      {"oob password_reset \"a@b.c\" $code", usage},
      {"oob PASSWORD_RESET", "1: missing value"},
      {"oob PASSWORD_RESET \"a@b.c\"", usage},
      {"oob PASSWORD_RESET \"a@b.c\" code", usage},
      {"oob PASSWORD_RESET \"a@b.c\" $code $link $more", usage},
      {"oob PASSWORD_RESET \"a@b.c $code", "1: unterminated string"},
  };
  for (const Case& c : cases) ParsesAs(c.text, c.error);
  std::string error;
  const std::optional<Script> script = ParseScript("oob EMAIL_SIGNIN $email $code $link\n", &error);
  // `$email` is stored as a reference and looked up when the step runs, since parsing knows no
  // values. The target variables are stored without their dollar sign.
  const auto& step = script->steps.at(0);
  EXPECT_EQ(step.request_type, "EMAIL_SIGNIN");
  EXPECT_EQ(step.value->kind, UiValue::Kind::kVar);
  EXPECT_EQ(step.text, "code");
  EXPECT_EQ(step.link_var, "link");
}

TEST(UiScriptParseTest, BrowserNamesAChoiceAndItsTexts) {
  const char* usage = "1: browser takes new <e-mail> <display name> <photo URL>, account <e-mail> or cancel";
  struct Case {
    const char* text;
    const char* error;  // null: accepted
    std::size_t texts;
  };
  // An empty string still counts as a text, so the first case has 3. The last one fails while its
  // string is read, before the number of texts can be judged.
  const Case cases[] = {
      {"browser new \"a@b.c\" \"Ada L\" \"\"", nullptr, 3},
      {"browser new $email $name \"http://127.0.0.1/p.png\"", nullptr, 3},
      {"browser account \"a@b.c\"", nullptr, 1},
      {"browser cancel", nullptr, 0},
      {"browser", usage, 0},
      {"browser open \"a@b.c\"", usage, 0},
      {"browser new \"a@b.c\" \"Ada\"", usage, 0},
      {"browser account", usage, 0},
      {"browser account \"a@b.c\" \"b@c.d\"", usage, 0},
      {"browser cancel now", usage, 0},
      {"browser account \"a@b.c", "1: unterminated string", 0},
  };
  for (const Case& c : cases) {
    const std::optional<Script> script = ParsesAs(c.text, c.error);
    if (script) {
      // The texts are stored as the items of one list value. It is present even for `cancel`,
      // where it is empty, so it can be read without a check.
      EXPECT_EQ(script->steps.at(0).value->items.size(), c.texts) << c.text;
    }
  }
}

TEST(UiScriptParseTest, AByteOrderMarkIsSkippedOnlyAtTheStart) {
  std::string error;
  // The three bytes of the mark end at the `p`, which is not a hexadecimal digit, so the escape
  // does not run on into the word.
  std::optional<Script> script = ParseScript("\xEF\xBB\xBFprint hi\nclose\n", &error);
  ASSERT_TRUE(script) << error;
  EXPECT_EQ(script->steps.size(), 2u);
  // On a later line the mark is treated as part of the step's name, and the error repeats it.
  EXPECT_FALSE(ParseScript("print hi\n\xEF\xBB\xBFprint there\n", &error));
  EXPECT_EQ(error, "2: unknown step '\xEF\xBB\xBFprint'");
}

// A running engine whose host is the test: it keeps the response handles of "held.channel".
class UiScriptRunTest : public ::testing::Test {
 protected:
  UiScriptRunTest() {
    tessera_driver::Reset();
    // No entry-point arguments are given: the scripts in these tests are run directly through
    // ScriptRunner.
    TesseraDesktopEngineProperties properties{L"a", L"i", L"s", "", 0, nullptr, 0, 0};
    TesseraDesktopEngineRef engine = TesseraDesktopEngineCreate(&properties);
    controller_ = TesseraDesktopViewControllerCreate(100, 50, engine);
    messenger_ = TesseraDesktopEngineGetMessenger(engine);
    TesseraDesktopMessengerSetCallback(
        messenger_, "held.channel",
        [](TesseraDesktopMessengerRef, const TesseraDesktopMessage* message, void* self) {
          auto* test = static_cast<UiScriptRunTest*>(self);
          // The handler runs on the platform thread while a helper thread may be waiting in
          // AnswerWhenHeld, so the list is changed under the lock and the waiter is then woken.
          std::lock_guard lock(test->mu_);
          test->held_.push_back(message->response_handle);
          test->cv_.notify_all();
        },
        this);
    // Answers [the message], so a script can check what its variables hold.
    TesseraDesktopMessengerSetCallback(
        messenger_, "echo.channel",
        [](TesseraDesktopMessengerRef messenger, const TesseraDesktopMessage* message, void*) {
          // The two bytes start a list with one element, and the message is appended as it came
          // because it is already an encoded value. `expect ok` compares its value with the
          // element of such a one-item list. The answer is sent from inside the handler.
          std::vector<uint8_t> reply{12, 1};
          reply.insert(reply.end(), message->message, message->message + message->message_size);
          TesseraDesktopMessengerSendResponse(messenger, message->response_handle, reply.data(), reply.size());
        },
        nullptr);
    saved_ = std::cout.rdbuf(transcript_.rdbuf());
    platform_ = tessera::PlatformTaskWindow::ForMessenger(messenger_);
  }
  // The platform window is released before the engine whose messenger it was made from, and
  // standard output is restored before `transcript_` is destroyed.
  ~UiScriptRunTest() override {
    platform_.reset();
    std::cout.rdbuf(saved_);
    TesseraDesktopViewControllerDestroy(controller_);
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  }

  // Runs the whole script; returns its result.
  int Run(const std::string& text, ScriptRunner::Clock now = nullptr) {
    std::string error;
    std::optional<Script> script = ParseScript(text, &error);
    EXPECT_TRUE(script) << error;
    // -1 differs from the 0 and 1 that the tests expect, so a script that does not parse cannot
    // look like a result of the run.
    if (!script) return -1;
    // Without a clock argument the runner gets an empty function. A test may pass a shifted clock
    // to shorten long waits.
    ScriptRunner runner(std::move(*script), "t", std::move(now));
    // Step does the work and returns false once the script has ended, so the loop needs no body.
    while (runner.Step()) {
    }
    return runner.result();
  }
  // Answers the first held message once it has arrived: the calling thread hands the
  // response to the platform thread, as the host's embedding layer does.
  void AnswerWhenHeld(const std::vector<uint8_t>& reply) {
    const TesseraDesktopMessageResponseHandle* handle;
    {
      std::unique_lock lock(mu_);
      // The ten-second limit keeps a call that does not arrive from hanging the helper thread. The
      // failed check then leaves this function without answering.
      ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_.empty(); }));
      // The handle is read but not removed, so a later call would answer the same one. Tests that
      // run several scripts clear `held_` in between.
      handle = held_.front();
    }
    // The task may run after this function has returned, so it takes the messenger, the handle and
    // the reply bytes by value.
    platform_->queue()->Post([messenger = messenger_, handle, reply] {
      TesseraDesktopMessengerLock(messenger);
      if (TesseraDesktopMessengerIsAvailable(messenger)) {
        TesseraDesktopMessengerSendResponse(messenger, handle, reply.data(), reply.size());
      }
      TesseraDesktopMessengerUnlock(messenger);
    });
  }

  TesseraDesktopViewControllerRef controller_ = nullptr;
  TesseraDesktopMessengerRef messenger_ = nullptr;
  std::shared_ptr<tessera::PlatformTaskWindow> platform_;  // the host's way to the platform thread
  // Guards `held_`, which is filled on the platform thread and read by host threads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<const TesseraDesktopMessageResponseHandle*> held_;
  std::ostringstream transcript_;
  std::streambuf* saved_ = nullptr;
};

// Every wait ends at the script's own bound, short or long; a clock running behind turns
// the 120 s bound into 300 ms of real time, so a fixed bound of the driver would show.
TEST_F(UiScriptRunTest, WaitsEndAtTheScriptsBound) {
  // With this lag of 119.7 s, a deadline taken as "now + 120 s" on the slow clock falls at real
  // time - 119.7 s + 120 s, which is 300 ms ahead.
  const auto behind = std::chrono::seconds(120) - milliseconds(300);
  struct Case {
    const char* text;
    steady_clock::duration lag;
    milliseconds bound;  // real time the wait must last
    const char* says;
  };
  const Case cases[] = {
      {"timeout 1\ncall held.channel []\nexpect ok\n", {}, milliseconds(1000), "FAIL t:3: no reply in time"},
      {"timeout 120\ncall held.channel []\nexpect ok\n", behind, milliseconds(300), "FAIL t:3: no reply in time"},
      {"timeout 120\nlisten held.channel\n", behind, milliseconds(300), "FAIL t:2: the host refused listen"},
      {"timeout 120\nwait quiet.channel\n", behind, milliseconds(300),
       "FAIL t:2: no matching event within 120 s"},
  };
  for (const Case& c : cases) {
    transcript_.str("");
    // Copied to a local so that the clock passed to the runner can capture it by value.
    const auto lag = c.lag;
    const auto start = steady_clock::now();
    EXPECT_EQ(Run(c.text, [lag] { return steady_clock::now() - lag; }), 1) << c.text;
    const auto took = steady_clock::now() - start;
    // The 50 ms of slack allow for timer granularity; the upper limit below would catch a wait
    // that lasted the full 120 s.
    EXPECT_GE(took, c.bound - milliseconds(50)) << c.text;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.text;
    EXPECT_NE(transcript_.str().find(c.says), std::string::npos) << c.text << transcript_.str();
  }
}

TEST_F(UiScriptRunTest, AnswersAndEventsFromOtherThreadsArriveWithinTheBound) {
  // Started before the script runs, because Run blocks the test thread until the script ends. The
  // helper sleeps until the call's handle has been held.
  std::thread host([this] {
    AnswerWhenHeld({12, 1, 3, 7, 0, 0, 0});  // [7]
    // Queued straight after the answer, so the event may arrive before the script has reached its
    // `wait` step, and it must not be lost then.
    platform_->queue()->Post([messenger = messenger_] {
      const std::vector<uint8_t> event{0, 7, 2, 'u', 'p'};  // success envelope, "up"
      TesseraDesktopMessengerSend(messenger, "events", event.data(), event.size());
    });
  });
  EXPECT_EQ(Run("call held.channel []\nexpect ok 7\nwait events \"up\"\n"), 0) << transcript_.str();
  host.join();
  EXPECT_NE(transcript_.str().find("event \"up\""), std::string::npos) << transcript_.str();
}

// A value may take 1 MiB and nest 64 deep, as a message; a step that would build more fails
// before building it.
TEST_F(UiScriptRunTest, ValuesAreBoundedInSizeAndDepth) {
  std::string doubling = "let $a = \"" + std::string(1000, 'x') + " \"\n";
  for (int i = 0; i < 20; ++i) doubling += "let $a = [$a, $a]\n";
  std::string deep = "let $a = []\n";
  for (int i = 0; i < 65; ++i) deep += "let $a = [$a]\n";
  // The string takes 600007 bytes: a tag, five length bytes and 600001 characters. It fits alone,
  // but the list in the call takes 2 + 2 * 600007 = 1200016.
  std::string wide_call = "let $a = \"" + std::string(600000, 'y') + " \"\ncall held.channel [$a, $a]\n";
  std::string kept_then_combined = "let $a = [\"" + std::string(600000, 'z') + " \"]\n"
                            "let $b = [$a, null]\nprint b\nlet $c = [$a, $b]\n";
  struct Case {
    // A reference, so the large scripts are not copied into the table; the strings above must
    // outlive it.
    const std::string& text;
    const char* says;
  };
  const Case cases[] = {
      {doubling, "FAIL t:12: the value takes 2062334 bytes, more than 1 MiB"},
      {deep, "FAIL t:66: the value nests 65 deep, more than 64"},
      {wide_call, "FAIL t:2: the value takes 1200016 bytes, more than 1 MiB"},
      {kept_then_combined, "FAIL t:4: the value takes"},
  };
  for (const Case& c : cases) {
    transcript_.str("");
    const auto start = steady_clock::now();
    EXPECT_EQ(Run(c.text), 1);
    // Building all 20 doublings would take about 1 GB, so a quick finish is evidence that the
    // script stopped at the first oversized value.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(transcript_.str().find(c.says), std::string::npos) << c.says << "\n" << transcript_.str().substr(0, 400);
  }
  // The transcript is cleared for each case, so at this point it holds the output of the last one,
  // `kept_then_combined`.
  EXPECT_NE(transcript_.str().find("line 3  b"), std::string::npos) << "a value within the bound is kept";
  std::lock_guard lock(mu_);
  EXPECT_TRUE(held_.empty()) << "the oversized call was not sent";
}

// The emulator's admin interface played by a server with canned replies.
class UiScriptOobTest : public UiScriptRunTest {
 protected:
  UiScriptOobTest() { EXPECT_TRUE(started_); }

  // With `length` false the header is left out, and the client can tell the end of the body only
  // by the closed connection.
  static std::string Http(const std::string& status, const std::string& body, bool length = true) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" +
           (length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string()) +
           "Connection: close\r\n\r\n" + body;
  }
  // The texts are pasted into the JSON without escaping, so arguments must not contain quotes or
  // backslashes.
  static std::string Entry(const std::string& type, const std::string& email, const std::string& code) {
    return R"({"oobCode": ")" + code + R"(", "requestType": ")" + type + R"(", "email": ")" + email +
           R"(", "newEmail": "", "oobLink": "http://127.0.0.1:1/emulator/action?oobCode=)" + code +
           R"(", "used": false, "expired": false})";
  }

  // Members are initialized in the order they are declared: server, start, then the two
  // environment variables. Moving `port_` above `started_` would read the port before the server
  // has one.
  velmora::testing::RawHttpServer server_;
  const bool started_ = server_.Start();  // before the port is read below
  velmora::testing::ScopedEnv use_{"USE_AUTH_EMULATOR", "1"};
  velmora::testing::ScopedEnv port_{"AUTH_EMULATOR_PORT", std::to_string(server_.port()).c_str()};
};

// The last listed entry of the kind and address (ASCII case aside) wins; the variables hold it
// as secrets, so the transcript never shows them.
TEST_F(UiScriptOobTest, TakesTheNewestMatchingCode) {
  // The address has two reset codes, and the second must win. A code of another kind and one for
  // another address follow it, so taking simply the last entry would give the wrong result.
  server_.SetReply(Http("200 OK", R"({"oobCodes": [)" + Entry("PASSWORD_RESET", "ada@example.com", "reset-one") +
                                      "," + Entry("PASSWORD_RESET", "ada@example.com", "reset-two") + "," +
                                      Entry("VERIFY_EMAIL", "ada@example.com", "verify-one") + "," +
                                      Entry("PASSWORD_RESET", "bob@example.com", "reset-bob") + "]}"));
  const int result = Run(
      "let $email = \"ada@example.com\"\n"
      "oob PASSWORD_RESET \"Ada@Example.com\" $code $link\n"
      "call echo.channel [$code, $link]\n"
      "expect ok [\"reset-two\", \"http://127.0.0.1:1/emulator/action?oobCode=reset-two\"]\n"
      "oob VERIFY_EMAIL $email $code\n"
      "call echo.channel $code\n"
      "expect ok \"verify-one\"\n");
  const std::string out = transcript_.str();
  EXPECT_EQ(result, 0) << out;
  // The address is shown in clear, while the variables that received the code and the link appear
  // as asterisks.
  EXPECT_NE(out.find("line 2  oob PASSWORD_RESET \"Ada@Example.com\"\n         -> $code ***, $link ***"),
            std::string::npos) << out;
  // The masking follows a value into a list built from it, so passing a secret on to a call does
  // not reveal it either.
  EXPECT_NE(out.find("call echo.channel [***, ***]"), std::string::npos) << out;
  EXPECT_NE(out.find("line 5  oob VERIFY_EMAIL \"ada@example.com\"\n         -> $code ***\n"), std::string::npos)
      << out;
  const std::vector<std::string> requests = server_.requests();
  // The script has two `oob` steps and each fetches the listing again, so a code created between
  // them would be seen.
  ASSERT_EQ(requests.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(requests[0].rfind("GET /emulator/v1/oobCodes HTTP/1.1\r\n", 0), 0u) << requests[0];
}

TEST_F(UiScriptOobTest, FailsWithAClearLine) {
  const std::string listing =
      R"({"oobCodes": [)" + Entry("PASSWORD_RESET", "ada@example.com", "reset-one") + "]}";
  // A valid listing except for its size: the padding alone is 1 MiB and the JSON around it goes
  // beyond that. Its size must therefore be what gets it refused.
  const std::string big = R"({"oobCodes": [], "pad": ")" + std::string(1 << 20, 'x') + "\"}";
  // Started to obtain a free port and stopped again, so that nothing listens at `gone_port` when
  // the "server absent" case runs.
  velmora::testing::RawHttpServer gone;
  ASSERT_TRUE(gone.Start());
  const std::string gone_port = std::to_string(gone.port());
  gone.Stop();
  struct Case {
    const char* name;
    const char* use;   // USE_AUTH_EMULATOR, null: unset
    std::string port;  // AUTH_EMULATOR_PORT, empty: the server's
    std::string reply;
    const char* step;
    std::string says;
  };
  // Each row changes one condition: the listing, the HTTP reply, the environment or the step
  // itself. The two oversized rows differ in whether the length is announced, so both the
  // announced size and the bytes actually read have to be limited.
  const Case cases[] = {
      {"no match", "1", "", Http("200 OK", listing), "oob EMAIL_SIGNIN \"ada@example.com\" $c",
       "FAIL t:1: no EMAIL_SIGNIN code for \"ada@example.com\""},
      {"other address", "1", "", Http("200 OK", listing), "oob PASSWORD_RESET \"bob@example.com\" $c",
       "FAIL t:1: no PASSWORD_RESET code for \"bob@example.com\""},
      {"malformed JSON", "1", "", Http("200 OK", R"({"oobCodes": [)"), "oob PASSWORD_RESET \"ada@example.com\" $c",
       "FAIL t:1: the identity emulator's reply is not an oobCodes listing"},
      {"no listing", "1", "", Http("200 OK", R"({"codes": []})"), "oob PASSWORD_RESET \"ada@example.com\" $c",
       "FAIL t:1: the identity emulator's reply is not an oobCodes listing"},
      {"entry without a code", "1", "",
       Http("200 OK", R"({"oobCodes": [{"requestType": "PASSWORD_RESET", "email": "ada@example.com"}]})"),
       "oob PASSWORD_RESET \"ada@example.com\" $c",
       "FAIL t:1: the identity emulator's reply is not an oobCodes listing"},
      {"no link", "1", "",
       Http("200 OK", R"({"oobCodes": [{"oobCode": "c", "requestType": "EMAIL_SIGNIN", "email": "a@b.c"}]})"),
       "oob EMAIL_SIGNIN \"a@b.c\" $c $l", "FAIL t:1: the identity emulator lists no link for the code"},
      {"error status", "1", "", Http("500 Internal Server Error", "{}"), "oob PASSWORD_RESET \"ada@example.com\" $c",
       "FAIL t:1: the identity emulator at 127.0.0.1:" + std::to_string(server_.port()) + " answered HTTP 500"},
      {"oversized with a length", "1", "", Http("200 OK", big), "oob PASSWORD_RESET \"ada@example.com\" $c",
       "sent a reply larger than 1 MiB"},
      {"oversized without a length", "1", "", Http("200 OK", big, false),
       "oob PASSWORD_RESET \"ada@example.com\" $c", "sent a reply larger than 1 MiB"},
      {"server absent", "1", gone_port, "", "oob PASSWORD_RESET \"ada@example.com\" $c",
       "FAIL t:1: the identity emulator at 127.0.0.1:" + gone_port + " did not answer: "},
      {"emulator not in use", nullptr, "", Http("200 OK", listing), "oob PASSWORD_RESET \"ada@example.com\" $c",
       "FAIL t:1: USE_AUTH_EMULATOR is not set: no identity emulator to ask"},
      {"not a port", "1", "99999", Http("200 OK", listing), "oob PASSWORD_RESET \"ada@example.com\" $c",
       "FAIL t:1: AUTH_EMULATOR_PORT \"99999\" is not a port number"},
      {"address not a string", "1", "", Http("200 OK", listing), "oob PASSWORD_RESET 42 $c",
       "FAIL t:1: oob takes the e-mail as a string"},
  };
  for (const Case& c : cases) {
    transcript_.str("");
    server_.SetReply(c.reply);
    // These override the fixture's settings for one round of the loop. A null value stands for an
    // unset variable.
    velmora::testing::ScopedEnv use("USE_AUTH_EMULATOR", c.use);
    velmora::testing::ScopedEnv port("AUTH_EMULATOR_PORT",
                                     c.port.empty() ? std::to_string(server_.port()).c_str() : c.port.c_str());
    // The variable stays unset after the failure: the call never runs.
    EXPECT_EQ(Run(std::string(c.step) + "\ncall echo.channel $c\n"), 1) << c.name;
    EXPECT_NE(transcript_.str().find(c.says), std::string::npos) << c.name << "\n" << transcript_.str();
    // The next step would print the channel's name, so its absence shows that the script stopped
    // at the failed `oob`.
    EXPECT_EQ(transcript_.str().find("echo.channel"), std::string::npos) << c.name;
  }
}

// The browser step against a provider played by local servers (page, provider, loopback), and
// a host whose call opens the page from a thread of its own, as the auth client does.
class UiScriptBrowserTest : public UiScriptRunTest {
 protected:
  UiScriptBrowserTest() {
    using tessera_standin::testing::Http;
    // The servers form a chain: the page's forms post to the provider, and the provider redirects
    // to the loopback page. All three must be running before their URLs are built, because those
    // contain the ports.
    EXPECT_TRUE(page_.Start() && provider_.Start() && loopback_.Start());
    page_.SetReply(Http("200 OK", "Content-Type: text/html\r\n",
                        tessera_standin::testing::ProviderPage(provider_.Url("/emulator/auth/provider"))));
    // A 303 reply tells the client to fetch the new location with GET, so the posted form ends as
    // a plain request at the loopback server.
    provider_.SetReply(Http("303 See Other", "Location: " + loopback_.Url("/0123abcd?code=c1&state=st") + "\r\n", ""));
    loopback_.SetReply(Http("200 OK", "Content-Type: text/html\r\n",
                            "<p>Signed in. You can close this window and return to Velmora.</p>"));
  }

#ifndef _WIN32
  // The host: once the call is held, opens `url` (nothing when empty), keeps what the open
  // answered in *opened, then answers [7].
  std::thread OpenThenAnswer(const std::string& url, INT_PTR* opened) {
    // The caller must join the returned thread and keep `opened` alive until then, since the
    // thread writes through that pointer.
    return std::thread([this, url, opened] {
      {
        std::unique_lock lock(mu_);
        // If no call arrives within ten seconds the thread ends quietly, and the failure shows up
        // in the script's result instead.
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_.empty(); })) return;
      }
      if (!url.empty()) {
        // Widening character by character is enough because the test URLs are plain ASCII.
        const std::wstring wide(url.begin(), url.end());
        *opened = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
      }
      // The lock taken above has been released by now. AnswerWhenHeld takes it again and finds the
      // same handle, because nothing removed it from the list.
      AnswerWhenHeld({12, 1, 3, 7, 0, 0, 0});  // [7]
    });
  }
#endif

  velmora::testing::RawHttpServer page_;
  velmora::testing::RawHttpServer provider_;
  velmora::testing::RawHttpServer loopback_;
};

#ifndef _WIN32

TEST_F(UiScriptBrowserTest, PlaysThePageTheHostOpensAndReportsBeforeTheNextStep) {
  struct Case {
    const char* name;
    std::string script;
    std::string url;  // what the host opens; empty: nothing
    bool accepted;    // the host's open succeeded
    int result;
    std::string says;
    std::size_t landed;  // requests at the loopback page
  };
  const std::string page = page_.Url("/emulator/auth/provider?sessionId=s1");
  const Case cases[] = {
      {"account", "browser account \"ada@example.com\"\ncall held.channel []\nexpect ok 7\n", page, true, 0,
       "         browser (line 1): chose \"Continue as ada@example.com\" on the provider page; the loopback page "
       "(HTTP 200) reads \"Signed in. You can close this window and return to Velmora.\"\nline 3  expect ok: ok",
       1},
      {"new, from variables",
       "let $e = \"new@example.com\"\nbrowser new $e \"New\" \"\"\ncall held.channel []\nexpect ok 7\n", page, true,
       0, "browser (line 2): chose \"Continue\" on the provider page", 1},
      {"a failed play fails the step after the call, whatever the call got",
       "browser account \"bob@example.com\"\ncall held.channel []\nexpect ok 7\n", page, true, 1,
       "FAIL t:3: browser (line 1): the provider page offers no \"Continue as bob@example.com\" button", 0},
      {"a page off this machine is refused and not fetched", "browser cancel\ncall held.channel []\nexpect ok 7\n",
       "http://192.0.2.1/emulator/auth/provider?sessionId=s1", false, 1,
       "FAIL t:3: browser (line 1): the host opened http://192.0.2.1/emulator/auth/provider, which is no http page on "
       "this machine: refused, not fetched",
       0},
      {"the script's end settles an unused browser", "browser cancel\ncall held.channel []\nexpect ok 7\n", "", true, 1,
       "FAIL t:3: browser (line 1): the host opened no page for the browser", 0},
      {"the end right after the call settles the play", "browser cancel\ncall held.channel []\n", page, true, 0,
       "browser (line 1): chose \"Cancel\" on the provider page", 1},
  };
  // The loopback server keeps its requests across cases, so the expected count is a running total.
  std::size_t landed = 0;
  for (const Case& c : cases) {
    transcript_.str("");
    {
      std::lock_guard lock(mu_);
      // Without this the next host thread would find the previous case's handle, open its page
      // before the new call was made and answer the wrong message.
      held_.clear();
    }
    INT_PTR opened = 0;
    // Started before the script, because Run occupies the test thread; the host waits until the
    // call has been held.
    std::thread host = OpenThenAnswer(c.url, &opened);
    EXPECT_EQ(Run(c.script), c.result) << c.name << "\n" << transcript_.str();
    // `opened` is read after the join, when the host thread can no longer write to it.
    host.join();
    if (!c.url.empty()) {
      // ShellExecuteW reports success with a value above 32. When the case opens nothing, `opened`
      // stays 0 and is not checked.
      EXPECT_EQ(opened > 32, c.accepted) << c.name << ": " << opened;
    }
    EXPECT_NE(transcript_.str().find(c.says), std::string::npos) << c.name << "\n" << transcript_.str();
    landed += c.landed;
    EXPECT_EQ(loopback_.requests().size(), landed) << c.name;
  }
  // Once the script is over, the host's pages go to the stand-in's default again.
  const std::size_t pages = page_.requests().size();
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"http://127.0.0.1:1/", nullptr, nullptr,
                                                    SW_SHOWNORMAL)),
            32);
  // An unchanged count shows that opening a URL after the script no longer makes anything fetch
  // the provider page.
  EXPECT_EQ(page_.requests().size(), pages);
}

TEST_F(UiScriptBrowserTest, OneBrowserIsArmedAtATime) {
  // The first `browser` step just arms the browser, and no call follows to use it. The second is
  // refused instead of replacing the first choice.
  EXPECT_EQ(Run("browser cancel\nbrowser account \"a@b.c\"\n"), 1);
  EXPECT_NE(transcript_.str().find("FAIL t:2: the browser is armed already"), std::string::npos) << transcript_.str();
}

#else

TEST_F(UiScriptBrowserTest, OnWindowsTheStepSaysItCannotPlayTheSystemsShell) {
  // The failure comes from the first step itself, before any page is opened, so `print after` is
  // not reached and the page server sees no request.
  EXPECT_EQ(Run("browser cancel\nprint after\n"), 1);
  EXPECT_NE(transcript_.str().find("FAIL t:1: the browser step plays the Win32 stand-in's ShellExecuteW"),
            std::string::npos)
      << transcript_.str();
  EXPECT_TRUE(page_.requests().empty());
}

#endif

}  // namespace
