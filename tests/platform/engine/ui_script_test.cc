// Tests of the UI-side script: parsing its literals, and its runner against a host played by the test.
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

#include "tessera_desktop.h"
#include "tessera_driver.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using tessera_standin::ParseScript;
using tessera_standin::Script;
using tessera_standin::ScriptRunner;
using tessera_standin::UiValue;

// One literal as `let` reads it: nothing and the parse error when it is refused.
std::optional<UiValue> Literal(const std::string& text, std::string* error) {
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
      continue;
    }
    ASSERT_TRUE(value) << c.text << ": " << error;
    EXPECT_EQ(value->kind, c.kind) << c.text;
    EXPECT_EQ(value->wide, c.wide) << c.text;
  }
  std::string error;
  EXPECT_EQ(Literal("-9223372036854775808", &error)->integer, INT64_MIN);
  EXPECT_EQ(Literal("-2e-3", &error)->number, -0.002);
}

TEST(UiScriptParseTest, AByteOrderMarkIsSkippedOnlyAtTheStart) {
  std::string error;
  std::optional<Script> script = ParseScript("\xEF\xBB\xBFprint hi\nclose\n", &error);
  ASSERT_TRUE(script) << error;
  EXPECT_EQ(script->steps.size(), 2u);
  EXPECT_FALSE(ParseScript("print hi\n\xEF\xBB\xBFprint there\n", &error));
  EXPECT_EQ(error, "2: unknown step '\xEF\xBB\xBFprint'");
}

// A running engine whose host is the test: it keeps the response handles of "held.channel".
class UiScriptRunTest : public ::testing::Test {
 protected:
  UiScriptRunTest() {
    tessera_driver::Reset();
    TesseraDesktopEngineProperties properties{L"a", L"i", L"s", "", 0, nullptr, 0, 0};
    TesseraDesktopEngineRef engine = TesseraDesktopEngineCreate(&properties);
    controller_ = TesseraDesktopViewControllerCreate(100, 50, engine);
    messenger_ = TesseraDesktopEngineGetMessenger(engine);
    TesseraDesktopMessengerSetCallback(
        messenger_, "held.channel",
        [](TesseraDesktopMessengerRef, const TesseraDesktopMessage* message, void* self) {
          auto* test = static_cast<UiScriptRunTest*>(self);
          std::lock_guard lock(test->mu_);
          test->held_.push_back(message->response_handle);
          test->cv_.notify_all();
        },
        this);
    saved_ = std::cout.rdbuf(transcript_.rdbuf());
  }
  ~UiScriptRunTest() override {
    std::cout.rdbuf(saved_);
    TesseraDesktopViewControllerDestroy(controller_);
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  }

  // Runs the whole script; returns its result.
  int Run(const std::string& text, ScriptRunner::Clock now = nullptr) {
    std::string error;
    std::optional<Script> script = ParseScript(text, &error);
    EXPECT_TRUE(script) << error;
    if (!script) return -1;
    ScriptRunner runner(std::move(*script), "t", std::move(now));
    while (runner.Step()) {
    }
    return runner.result();
  }
  // Answers the first held message once it has arrived, from the calling thread.
  void AnswerWhenHeld(const std::vector<uint8_t>& reply) {
    const TesseraDesktopMessageResponseHandle* handle;
    {
      std::unique_lock lock(mu_);
      ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_.empty(); }));
      handle = held_.front();
    }
    TesseraDesktopMessengerLock(messenger_);
    if (TesseraDesktopMessengerIsAvailable(messenger_)) {
      TesseraDesktopMessengerSendResponse(messenger_, handle, reply.data(), reply.size());
    }
    TesseraDesktopMessengerUnlock(messenger_);
  }

  TesseraDesktopViewControllerRef controller_ = nullptr;
  TesseraDesktopMessengerRef messenger_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<const TesseraDesktopMessageResponseHandle*> held_;
  std::ostringstream transcript_;
  std::streambuf* saved_ = nullptr;
};

// Every wait ends at the script's own bound, short or long; a clock running behind turns
// the 120 s bound into 300 ms of real time, so a fixed bound of the driver would show.
TEST_F(UiScriptRunTest, WaitsEndAtTheScriptsBound) {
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
    const auto lag = c.lag;
    const auto start = steady_clock::now();
    EXPECT_EQ(Run(c.text, [lag] { return steady_clock::now() - lag; }), 1) << c.text;
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, c.bound - milliseconds(50)) << c.text;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.text;
    EXPECT_NE(transcript_.str().find(c.says), std::string::npos) << c.text << transcript_.str();
  }
}

TEST_F(UiScriptRunTest, AnswersAndEventsFromOtherThreadsArriveWithinTheBound) {
  std::thread host([this] {
    AnswerWhenHeld({12, 1, 3, 7, 0, 0, 0});  // [7]
    const std::vector<uint8_t> event{0, 7, 2, 'u', 'p'};  // success envelope, "up"
    TesseraDesktopMessengerSend(messenger_, "events", event.data(), event.size());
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
  std::string wide_call = "let $a = \"" + std::string(600000, 'y') + " \"\ncall held.channel [$a, $a]\n";
  std::string kept_then_combined = "let $a = [\"" + std::string(600000, 'z') + " \"]\n"
                            "let $b = [$a, null]\nprint b\nlet $c = [$a, $b]\n";
  struct Case {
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
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(transcript_.str().find(c.says), std::string::npos) << c.says << "\n" << transcript_.str().substr(0, 400);
  }
  EXPECT_NE(transcript_.str().find("line 3  b"), std::string::npos) << "a value within the bound is kept";
  std::lock_guard lock(mu_);
  EXPECT_TRUE(held_.empty()) << "the oversized call was not sent";
}

}  // namespace
