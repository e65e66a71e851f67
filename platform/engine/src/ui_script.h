// Engine stand-in, UI side: a script of channel calls, expectations and waits, and its runner.
//
// The text format is described in platform/engine/README.md. Parsing reports the first
// error with its line; running prints a transcript to standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui_value.h"

namespace tessera_standin {

struct ScriptStep {
  enum class Kind { kCall, kListen, kCancel, kWait, kExpectOk, kExpectError, kExpectReply, kSave, kLet, kPrint, kClose };
  Kind kind = Kind::kPrint;
  int line = 0;
  std::string channel;       // literal name, or "$var" resolved when the step runs
  std::string shown;         // the channel as the script wrote it, for the transcript
  std::optional<UiValue> value;  // arguments, pattern or let value; $vars resolved when run
  std::string text;          // print text, error code, or variable name for save and let
};

struct Script {
  std::vector<ScriptStep> steps;
  std::chrono::seconds timeout{30};
};

// Parses a whole script. On failure returns nothing and sets *error to
// "<line>: <message>".
std::optional<Script> ParseScript(const std::string& text, std::string* error);

// Runs steps one at a time on the platform thread against the current engine.
class ScriptRunner {
 public:
  ScriptRunner(Script script, std::string name);
  // Runs the next step. Returns false once the script has ended (passed, failed or
  // closed); result() is then final. May block up to the script's timeout.
  bool Step();
  // 0 passed so far or at the end, 1 an expectation failed.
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

  bool Fail(const ScriptStep& step, const std::string& why);
  std::optional<UiValue> Resolve(const std::optional<UiValue>& value, const ScriptStep& step);
  std::string ChannelOf(const ScriptStep& step);
  Reply Send(const std::string& channel, const std::vector<std::uint8_t>& bytes, bool envelope);
  void Collect();
  std::optional<Event> TakeEvent(const std::string& channel, const UiValue* pattern);

  Script script_;
  std::string name_;
  std::size_t next_ = 0;
  int result_ = 0;
  bool closed_ = false;
  std::optional<Reply> last_reply_;
  std::optional<UiValue> last_value_;
  std::map<std::string, UiValue> vars_;
  std::vector<Event> inbox_;  // events not yet waited for, oldest first (at most 4096)
};

}  // namespace tessera_standin
