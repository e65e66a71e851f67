// UI application stand-in: a script of channel calls, expectations and waits, and its runner.
//
// The text format is described in platform/ui_app/README.md. Parsing reports the first
// error with its line; running prints a transcript to standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui_value.h"

namespace tessera_standin {

class SystemBrowserPlayer;

struct ScriptStep {
  enum class Kind { kCall, kListen, kCancel, kWait, kExpectOk, kExpectError, kExpectReply, kSave, kLet, kOob, kPrint,
                    kBrowser, kClose };
  Kind kind = Kind::kPrint;
  int line = 0;
  std::string channel;       // literal name, or "$var" resolved when the step runs
  std::string shown;         // the channel as the script wrote it, for the transcript
  std::optional<UiValue> value;  // arguments, pattern, let value, oob e-mail or the browser's texts (a list);
                                 // $vars resolved when run
  std::string text;          // print text, error code, variable name for save, let and oob's code, or the
                             // browser's choice (new, account, cancel)
  std::string request_type;  // oob: the kind of mail
  std::string link_var;      // oob: variable for the link, or empty
};

struct Script {
  std::vector<ScriptStep> steps;
  std::chrono::seconds timeout{30};
};

// Parses a whole script (a leading UTF-8 byte order mark is skipped). On failure returns
// nothing and sets *error to "<line>: <message>".
std::optional<Script> ParseScript(const std::string& text, std::string* error);

// Runs steps one at a time on the platform thread against the current engine.
class ScriptRunner {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `now` is where every wait's bound starts (steady_clock::now when empty); a clock
  // running behind lets tests check long bounds without waiting for them.
  ScriptRunner(Script script, std::string name, Clock now = nullptr);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;
  // Runs the next step. Returns false once the script has ended (passed, failed or
  // closed); result() is then final. Blocks up to the script's timeout while waiting
  // for a reply or an event. Platform thread.
  bool Step();
  // Ends a script that has not ended: the step it would run next fails with `why`.
  // Not from within Step(). Platform thread.
  void Stop(const std::string& why);
  // True once Step() would return false.
  bool ended() const { return closed_ || result_ != 0 || next_ >= script_.steps.size(); }
  // 0 passed so far or at the end, 1 a step failed.
  int result() const { return result_; }
  bool closed() const { return closed_; }

 private:
  struct Reply {
    bool envelope = false;           // a method-codec reply (listen, cancel)
    std::optional<UiValue> value;    // decoded value (for envelopes: the success value)
    std::optional<UiValue> error;    // envelope error as [code, message, details]
    std::string status;              // when no reply came: why
  };
  struct Event {
    std::string channel;
    std::optional<UiValue> value;   // absent for end of stream
    std::optional<UiValue> error;
  };

  struct Variable {
    UiValue value;
    UiValueExtent extent;
  };

  bool Fail(const ScriptStep& step, const std::string& why);
  // Runs one step; false when it failed or closed the script.
  bool Run(const ScriptStep& step);
  // The armed browser's outcome, printed; fails `step` when the play failed.
  bool SettleBrowser(const ScriptStep& step);
  // Fails the step for a value larger or deeper than a message may be (1 MiB, depth 64).
  bool WithinLimits(const UiValueExtent& extent, const ScriptStep& step);
  // The value with its $variables replaced, measured before anything is copied.
  std::optional<UiValue> Resolve(const std::optional<UiValue>& value, const ScriptStep& step,
                                 UiValueExtent* extent = nullptr);
  std::chrono::steady_clock::time_point Deadline() const;
  std::string ChannelOf(const ScriptStep& step);
  Reply Send(const std::string& channel, const std::vector<std::uint8_t>& bytes, bool envelope);
  void Collect();
  std::optional<Event> TakeEvent(const std::string& channel, const UiValue* pattern);

  Script script_;
  std::string name_;
  Clock now_;
  std::size_t next_ = 0;
  int result_ = 0;
  bool closed_ = false;
  std::optional<Reply> last_reply_;
  std::optional<UiValue> last_value_;
  std::map<std::string, Variable> vars_;
  std::vector<Event> inbox_;  // events not yet waited for, oldest first (at most 4096)
  std::unique_ptr<SystemBrowserPlayer> browser_;  // once a browser step ran
  int browser_line_ = 0;                          // of the step that armed it
};

}  // namespace tessera_standin
