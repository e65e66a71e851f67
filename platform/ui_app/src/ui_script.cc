// UI application stand-in: parsing and running scripts.
#include "ui_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

#include "oob_codes.h"
#include "system_browser_player.h"
#include "tessera_driver.h"

namespace tessera_standin {
namespace {

using Kind = UiValue::Kind;
// Turns script text into a list of steps and runs them one at a time against the host. ParseScript
// joins lines into steps and has ValueParser read their literals into UiValue trees; ScriptRunner
// then puts variables in, encodes, sends and prints a transcript. Later steps work on what earlier
// ones left behind: the last reply, the last value, the variables, the inbox of host events and an
// armed browser. A failure sets the result to 1 and makes Step return false.
constexpr int kMaxNesting = 64;
constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;  // as a message
// When the inbox is full the oldest event makes room for the newest.
constexpr std::size_t kMaxInbox = 4096;

// ---- Parsing ----

class ValueParser {
 public:
  explicit ValueParser(const std::string& text) : s_(text) {}

  // The text must hold exactly one value, with blanks allowed around it: "1 2" fails with
  // "unexpected '2' after the value".
  bool Parse(UiValue* out, std::string* error) {
    if (!Value(out, 0)) {
      *error = error_;
      return false;
    }
    Skip();
    if (i_ != s_.size()) {
      *error = "unexpected '" + s_.substr(i_, 12) + "' after the value";
      return false;
    }
    return true;
  }

  // One value at the start of the text; *end is where the rest begins.
  bool ParseLeading(UiValue* out, std::string* error, std::size_t* end) {
    // Unlike Parse, this leaves what follows alone, blanks included, so callers trim the rest
    // before they read on. On failure *end is not written.
    if (!Value(out, 0)) {
      *error = error_;
      return false;
    }
    *end = i_;
    return true;
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool Fail(std::string why) {
    // The first reason wins. Returning false lets a caller write "return Fail(...)" and unwind the
    // whole recursion.
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool Word(std::string* w) {
    std::size_t start = i_;
    // Signs and dots belong to a word, so "-1.5e+3" reaches Number in one piece. It also means
    // that "$a.b" names one variable, "a.b".
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                              s_[i_] == '.' || s_[i_] == '-' || s_[i_] == '+')) {
      ++i_;
    }
    *w = s_.substr(start, i_ - start);
    return !w->empty();
  }
  bool String(std::string* out) {
    ++i_;  // opening quote
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\') {
        // A backslash at the very end leaves the loop with i_ at the end, so it is reported as an
        // unterminated string.
        if (i_ >= s_.size()) break;
        char e = s_[i_++];
        switch (e) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case '"': case '\\': c = e; break;
          default: return Fail(std::string("unknown escape \\") + e);
        }
      }
      out->push_back(c);
    }
    if (i_ >= s_.size()) return Fail("unterminated string");
    ++i_;
    return true;
  }
  bool Items(char close, UiValue* out, int depth) {
    ++i_;  // opening bracket
    Skip();
    // The empty case is checked only here, before the first item. After a comma another value must
    // follow, so "[1,]" fails with "unexpected ']'".
    if (i_ < s_.size() && s_[i_] == close) {
      ++i_;
      return true;
    }
    for (;;) {
      UiValue item;
      if (!Value(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
      Skip();
      // A map is kept flat, keys and values in turn: {"a": 1, "b": 2} gives the four items "a", 1,
      // "b", 2. A key may be any kind of value, not just a string.
      if (close == '}') {
        if (i_ >= s_.size() || s_[i_] != ':') return Fail("expected ':' in a map");
        ++i_;
        UiValue v;
        if (!Value(&v, depth + 1)) return false;
        out->items.push_back(std::move(v));
        Skip();
      }
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == close) {
        ++i_;
        return true;
      }
      return Fail(std::string("expected ',' or '") + close + "'");
    }
  }
  bool Value(UiValue* out, int depth) {
    // Value and Items call each other for each level, so this bounds the stack that a script can
    // use. The outermost value has depth 0; an item at depth 64 is still read, one at 65 is
    // refused.
    if (depth > kMaxNesting) return Fail("nesting too deep");
    Skip();
    if (i_ >= s_.size()) return Fail("missing value");
    const char c = s_[i_];
    if (c == '"') {
      out->kind = Kind::kString;
      return String(&out->text);
    }
    // The star must touch the quote. It marks the string as secret and is not part of its text.
    if (c == '*' && i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
      ++i_;
      out->kind = Kind::kString;
      out->secret = true;
      return String(&out->text);
    }
    if (c == '[') {
      out->kind = Kind::kList;
      return Items(']', out, depth);
    }
    if (c == '{') {
      out->kind = Kind::kMap;
      return Items('}', out, depth);
    }
    if (c == '@') {
      ++i_;
      std::string digits;
      if (!Word(&digits)) return Fail("expected a type byte after '@'");
      char* end = nullptr;
      const long type = std::strtol(digits.c_str(), &end, 10);
      // The check of *end refuses trailing characters such as "130x". A number too large for a
      // long comes back from strtol as its limit, so the range check catches it too.
      if (*end != 0 || type < 128 || type > 255) return Fail("custom type byte must be 128 to 255");
      Skip();
      if (i_ >= s_.size() || s_[i_] != '[') return Fail("expected '[' after the custom type byte");
      out->kind = Kind::kCustom;
      out->type = static_cast<int>(type);
      return Items(']', out, depth);
    }
    if (c == '$') {
      ++i_;
      out->kind = Kind::kVar;
      if (!Word(&out->text)) return Fail("expected a variable name after '$'");
      return true;
    }
    // Must come before Word, which accepts dots and would read "..." as an ordinary word.
    if (s_.compare(i_, 3, "...") == 0) {
      i_ += 3;
      out->kind = Kind::kRest;
      return true;
    }
    std::string w;
    if (!Word(&w)) return Fail(std::string("unexpected '") + c + "'");
    // The comma operator sets the kind first and then returns true; the two lines below work the
    // same way.
    if (w == "null") return out->kind = Kind::kNull, true;
    if (w == "true" || w == "false") return out->kind = Kind::kBool, out->boolean = w == "true", true;
    if (w == "_") return out->kind = Kind::kAny, true;
    return Number(w, out);
  }

  // Numbers are decimal: integers ([+-]digits, 64-bit with an L suffix) or doubles with a
  // fraction or an exponent. Anything else that strtod would take (hex, nan, inf) or a
  // value out of range is refused rather than turned into something else.
  bool Number(const std::string& word, UiValue* out) {
    std::string w = word;
    // A lone "L" is not taken as a suffix: w would become empty and w[0] below needs a character.
    // It ends as an unknown word instead.
    const bool wide = w.size() > 1 && w.back() == 'L';
    if (wide) w.pop_back();
    std::size_t i = w[0] == '+' || w[0] == '-' ? 1 : 0;
    auto digits = [&] {
      const std::size_t start = i;
      while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i;
      return i - start;
    };
    const std::size_t whole = digits();
    // Digits up to the end of the word make an integer; anything left over is tried as a double.
    if (whole > 0 && i == w.size()) {
      // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this
      // number's.
      errno = 0;
      const long long n = std::strtoll(w.c_str(), nullptr, 10);
      if (errno == ERANGE) return Fail("integer " + word + " does not fit 64 bits");
      out->kind = Kind::kInt;
      out->integer = n;
      // Without a suffix the size decides: 2147483647 stays 32-bit, 2147483648 becomes wide. With
      // the suffix even "5L" is wide.
      out->wide = wide || n < INT32_MIN || n > INT32_MAX;
      return true;
    }
    std::size_t fraction = 0;
    if (i < w.size() && w[i] == '.') {
      ++i;
      fraction = digits();
    }
    // Stays true when there is no exponent at all, and turns false only for an "e" without digits.
    // "1.5e+3" gets through with i at the end, "1e" fails on this flag, and "1.2.3" fails because
    // i stops at the second dot.
    bool exponent = true;
    if (whole + fraction > 0 && i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
      ++i;
      if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
      exponent = digits() > 0;
    }
    // One digit on either side of the dot is enough, so ".5" and "5." are both doubles.
    if (whole + fraction > 0) {
      if (wide) return Fail("'" + word + "': L follows integers only");
      if (!exponent || i != w.size()) return Fail("'" + word + "' is not a decimal number");
      errno = 0;
      const double d = std::strtod(w.c_str(), nullptr);
      if (errno == ERANGE || !std::isfinite(d)) return Fail("number " + word + " is out of range");
      out->kind = Kind::kDouble;
      out->number = d;
      return true;
    }
    // The word is refused either way; the lower-case copy without its sign only picks the clearer
    // message for spellings such as "-Inf".
    std::string lower;
    for (std::size_t k = w[0] == '+' || w[0] == '-' ? 1 : 0; k < w.size(); ++k) {
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(w[k]))));
    }
    if (lower == "nan" || lower == "inf" || lower == "infinity") return Fail("'" + word + "' is not a finite number");
    return Fail("unknown word '" + word + "'");
  }

  // A reference, not a copy: the text must outlive the parser. ParseScript keeps to this by using
  // each parser within a single expression.
  const std::string& s_;
  std::size_t i_ = 0;
  std::string error_;
};

// Bracket depth change of a line outside strings and comments; strips the comment.
int BracketBalance(std::string* line) {
  // Example: the line call x [1, "a]" # [ gives 1, since the bracket in the string and the one in
  // the comment do not count. The string state starts afresh on each line. A negative result is
  // passed on, and the value parser reports the stray bracket.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line->size(); ++i) {
    const char c = (*line)[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '#') {
      // The comment has to go before lines are joined: in the joined step it would swallow the
      // lines after it.
      line->resize(i);
      break;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return depth;
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Splits off the first blank-separated word.
std::string First(std::string* rest) {
  // With "call a [1, 2]" it returns "call" and leaves "a [1, 2]". Blank input gives an empty word,
  // which callers use to notice a missing part.
  std::string s = Trim(*rest);
  std::size_t end = 0;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
  *rest = Trim(s.substr(end));
  return s.substr(0, end);
}

}  // namespace

// Reads the text in one pass and gives up at the first bad line, with *error as "<line>: <why>".
// Aliases are applied while parsing, so one counts only for the lines below it.
std::optional<Script> ParseScript(const std::string& text, std::string* error) {
  Script script;
  std::map<std::string, std::string> aliases;
  // Editors on Windows may start a UTF-8 file with a byte order mark.
  std::istringstream in(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
  std::string raw;
  int line_no = 0;
  auto fail = [&](int line, const std::string& why) {
    *error = std::to_string(line) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, raw)) {
    // The line where the step starts. line_no moves on over continuation lines, but errors and
    // step.line keep pointing here.
    const int line = ++line_no;
    int depth = BracketBalance(&raw);
    // An open bracket continues the step on the following lines.
    while (depth > 0) {
      std::string more;
      if (!std::getline(in, more)) return fail(line, "unclosed bracket");
      ++line_no;
      depth += BracketBalance(&more);
      // The blank keeps words from two lines apart; BracketBalance has already cut the comment
      // from the added line.
      raw += " " + more;
    }
    std::string rest = Trim(raw);
    if (rest.empty()) continue;
    const std::string word = First(&rest);
    ScriptStep step;
    step.line = line;
    // Replaces the part before the first dot when it is an alias. With alias a set to x.y, "a.b"
    // becomes "x.y.b", while step.shown keeps "a.b" for the transcript. A name without a dot is
    // left as it is.
    auto channel = [&](std::string name) {
      step.shown = name;
      const auto dot = name.find('.');
      if (dot != std::string::npos) {
        auto alias = aliases.find(name.substr(0, dot));
        if (alias != aliases.end()) name = alias->second + name.substr(dot);
      }
      step.channel = std::move(name);
    };
    // Writes *error itself, so callers only return. A missing optional value is a success that
    // leaves step.value unset, which the runner tells apart from an explicit null.
    auto value = [&](const std::string& source, bool required) -> bool {
      if (source.empty()) {
        if (required) *error = std::to_string(line) + ": missing value";
        return !required;
      }
      UiValue v;
      std::string why;
      if (!ValueParser(source).Parse(&v, &why)) {
        *error = std::to_string(line) + ": " + why;
        return false;
      }
      step.value = std::move(v);
      return true;
    };
    using K = ScriptStep::Kind;
    if (word == "timeout") {
      char* end = nullptr;
      const long seconds = std::strtol(rest.c_str(), &end, 10);
      // Empty text needs its own check, since strtol would leave end at the terminating zero as it
      // does after a good number.
      if (rest.empty() || *end != 0 || seconds < 1 || seconds > 600) return fail(line, "timeout takes 1 to 600 seconds");
      // One setting for the whole script, wherever the line stands: the last one wins, for the
      // steps above it as well.
      script.timeout = std::chrono::seconds(seconds);
      continue;
    }
    if (word == "alias") {
      const std::string name = First(&rest);
      if (name.empty() || rest.empty() || rest.find(' ') != std::string::npos) {
        return fail(line, "alias takes a name and a channel prefix");
      }
      aliases[name] = rest;
      continue;
    }
    if (word == "call" || word == "listen" || word == "cancel" || word == "wait") {
      const std::string name = First(&rest);
      if (name.empty()) return fail(line, word + " needs a channel");
      channel(name);
      // Only a call must carry a value; for listen, cancel and wait it is optional.
      step.kind = word == "call" ? K::kCall : word == "listen" ? K::kListen : word == "cancel" ? K::kCancel : K::kWait;
      if (!value(rest, step.kind == K::kCall)) return std::nullopt;
    } else if (word == "expect") {
      const std::string what = First(&rest);
      if (what == "ok") {
        step.kind = K::kExpectOk;
        if (!value(rest, false)) return std::nullopt;
      } else if (what == "reply") {
        step.kind = K::kExpectReply;
        if (!value(rest, true)) return std::nullopt;
      } else if (what == "error") {
        step.kind = K::kExpectError;
        if (!value(rest, true)) return std::nullopt;
        // Checked while parsing, so the code has to be a literal: a $variable is of another kind
        // and is refused here.
        if (step.value->kind != Kind::kString) return fail(line, "expect error takes the code as a string");
        step.text = step.value->text;
      } else {
        return fail(line, "expect takes ok, error or reply");
      }
    } else if (word == "save" || word == "let") {
      std::string name = First(&rest);
      // A lone "$" is too short. The name is stored without its "$", the same form in which the
      // value parser stores a variable it reads.
      if (name.size() < 2 || name[0] != '$') return fail(line, word + " needs a $variable");
      step.text = name.substr(1);
      if (word == "save") {
        if (!rest.empty()) return fail(line, "save takes only a $variable");
        step.kind = K::kSave;
      } else {
        // The "=" must be a word of its own: in "let $x=5" the first word takes everything and
        // nothing is left to be the sign.
        if (First(&rest) != "=") return fail(line, "let needs '=' after the variable");
        step.kind = K::kLet;
        if (!value(rest, true)) return std::nullopt;
      }
    } else if (word == "oob") {
      const char* usage = "oob takes a request type, an e-mail, $code and optionally $link";
      step.kind = K::kOob;
      step.request_type = First(&rest);
      const bool named = !step.request_type.empty() &&
                         std::all_of(step.request_type.begin(), step.request_type.end(), [](char c) {
                           return std::isupper(static_cast<unsigned char>(c)) || c == '_';
                         });
      if (!named) return fail(line, usage);
      UiValue email;
      std::string why;
      std::size_t end = 0;
      // The e-mail is parsed as a value, not split off as a word, so it may be a quoted string or
      // a $variable; the names start where it ends.
      if (!ValueParser(rest).ParseLeading(&email, &why, &end)) return fail(line, why);
      step.value = std::move(email);
      std::string names = rest.substr(end);
      const std::string code = First(&names);
      const std::string link = First(&names);
      auto variable = [](const std::string& w) { return w.size() >= 2 && w[0] == '$'; };
      if (!variable(code) || (!link.empty() && !variable(link)) || !names.empty()) return fail(line, usage);
      step.text = code.substr(1);
      if (!link.empty()) step.link_var = link.substr(1);
    } else if (word == "browser") {
      const char* usage = "browser takes new <e-mail> <display name> <photo URL>, account <e-mail> or cancel";
      step.kind = K::kBrowser;
      step.text = First(&rest);
      // The number of values each form takes; -1 marks an unknown form.
      const int count = step.text == "new" ? 3 : step.text == "account" ? 1 : step.text == "cancel" ? 0 : -1;
      if (count < 0) return fail(line, usage);
      UiValue texts;
      // The list is stored even for cancel, where it is empty, because the runner treats a missing
      // value in this step as a failure.
      texts.kind = Kind::kList;
      for (int i = 0; i < count; ++i) {
        if (rest.empty()) return fail(line, usage);
        UiValue text;
        std::string why;
        std::size_t end = 0;
        if (!ValueParser(rest).ParseLeading(&text, &why, &end)) return fail(line, why);
        texts.items.push_back(std::move(text));
        rest = Trim(rest.substr(end));
      }
      if (!rest.empty()) return fail(line, usage);
      step.value = std::move(texts);
    } else if (word == "print") {
      step.kind = K::kPrint;
      // The text has been through the same line handling as other steps: a # outside quotes ends
      // it, and an open bracket pulls in the next line.
      step.text = rest;
    } else if (word == "close") {
      if (!rest.empty()) return fail(line, "close takes nothing");
      step.kind = K::kClose;
    } else {
      return fail(line, "unknown step '" + word + "'");
    }
    // timeout and alias lines never get here: they change the parser's state and continue, so a
    // script made only of them holds no steps.
    script.steps.push_back(std::move(step));
  }
  return script;
}

// ---- Running ----

ScriptRunner::ScriptRunner(Script script, std::string name, Clock now)
    : script_(std::move(script)), name_(std::move(name)), now_(std::move(now)) {
  // An empty clock means the steady clock.
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

ScriptRunner::~ScriptRunner() = default;

// Returns false in all cases, so a step can end the script with "return Fail(...)".
bool ScriptRunner::Fail(const ScriptStep& step, const std::string& why) {
  std::cout << "FAIL " << name_ << ":" << step.line << ": " << why << std::endl;
  result_ = 1;
  return false;
}

// Charges the failure to the step that would have run next. After the end it does nothing, which
// also keeps next_ from indexing past the last step.
void ScriptRunner::Stop(const std::string& why) {
  if (!ended()) Fail(script_.steps[next_], why);
}

// Counted from the moment of the call: each wait gets the full timeout, not a share of one for the
// script.
std::chrono::steady_clock::time_point ScriptRunner::Deadline() const { return now_() + script_.timeout; }

bool ScriptRunner::WithinLimits(const UiValueExtent& extent, const ScriptStep& step) {
  if (extent.bytes > kMaxValueBytes) {
    return Fail(step, "the value takes " + std::to_string(extent.bytes) + " bytes, more than 1 MiB");
  }
  if (extent.depth > kMaxNesting) {
    return Fail(step, "the value nests " + std::to_string(extent.depth) + " deep, more than 64");
  }
  return true;
}

// Copies the value with its variables replaced. Nothing comes back both when the step has no value
// and when resolving failed; only the second has called Fail, so callers test "step.value &&
// !result" to tell them apart.
std::optional<UiValue> ScriptRunner::Resolve(const std::optional<UiValue>& value, const ScriptStep& step,
                                             UiValueExtent* extent) {
  if (!value) return std::nullopt;
  std::string missing;
  // Measured before anything is copied, using the extents kept with the variables. Repeating let
  // $a = [$a, $a] doubles the value each time, so from 1 KiB some ten steps pass the 1 MiB limit;
  // the check stops that before the memory is taken.
  const UiValueExtent measured = MeasureUiValue(*value, [&](const std::string& name) {
    auto it = vars_.find(name);
    if (it != vars_.end()) return it->second.extent;
    if (missing.empty()) missing = name;
    // Counts as nothing so that measuring can finish; the missing name fails the step right after.
    return UiValueExtent{};
  });
  if (!missing.empty()) {
    Fail(step, "variable $" + missing + " is not set");
    return std::nullopt;
  }
  if (!WithinLimits(measured, step)) return std::nullopt;
  if (extent != nullptr) *extent = measured;
  UiValue out = *value;
  auto walk = [&](auto& self, UiValue& v) -> void {
    if (v.kind == Kind::kVar) {
      // The inserted value is not walked again. Stored values hold no variables, since let
      // resolves before it stores, so a variable cannot lead back to itself.
      v = vars_.at(v.text).value;
      return;
    }
    for (auto& item : v.items) self(self, item);
  };
  walk(walk, out);
  return out;
}

// A name starting with "$" is looked up when the step runs, so a channel name that the host
// returned earlier can be used. Empty means unset or not a string, and callers fail the step on
// it.
std::string ScriptRunner::ChannelOf(const ScriptStep& step) {
  if (step.channel.empty() || step.channel[0] != '$') return step.channel;
  auto it = vars_.find(step.channel.substr(1));
  if (it == vars_.end() || it->second.value.kind != Kind::kString) return {};
  return it->second.value.text;
}

// Sends and blocks until the reply or the deadline. The Reply ends up with a value, an error or,
// when neither could be had, a status saying why. With `envelope` the first byte tells success (0)
// from error (1); without it the whole reply is one value.
ScriptRunner::Reply ScriptRunner::Send(const std::string& channel, const std::vector<std::uint8_t>& bytes,
                                       bool envelope) {
  Reply reply;
  reply.envelope = envelope;
  const auto deadline = Deadline();
  tessera_driver::Call call = tessera_driver::Send(channel, bytes);
  switch (call.WaitUntil(deadline)) {
    case tessera_driver::ReplyStatus::kReplied: break;
    case tessera_driver::ReplyStatus::kNoHandler: reply.status = "no handler on the channel"; return reply;
    case tessera_driver::ReplyStatus::kEngineGone: reply.status = "engine ended before the reply"; return reply;
    case tessera_driver::ReplyStatus::kNoEngine: reply.status = "no engine"; return reply;
    case tessera_driver::ReplyStatus::kPending: reply.status = "no reply in time"; return reply;
  }
  const std::vector<std::uint8_t> data = call.reply();
  if (!envelope) {
    reply.value = DecodeUiValue(data.data(), data.size());
    if (!reply.value) reply.status = "undecodable reply (" + std::to_string(data.size()) + " bytes)";
    return reply;
  }
  // Decoding starts behind the envelope's first byte, and pos moves on with each value read.
  std::size_t pos = 1;
  if (!data.empty() && data[0] == 0) {
    reply.value = DecodeUiValueAt(data.data(), data.size(), &pos);
  } else if (!data.empty() && data[0] == 1) {
    UiValue error;
    error.kind = Kind::kList;
    for (int i = 0; i < 3; ++i) {
      auto part = DecodeUiValueAt(data.data(), data.size(), &pos);
      if (!part) break;
      error.items.push_back(std::move(*part));
    }
    // An error counts only with all three parts, so later code may index its items without
    // checking.
    if (error.items.size() == 3) reply.error = std::move(error);
  }
  // Bytes left over make the whole envelope invalid. What was decoded is dropped, so that a
  // half-understood reply cannot pass an expect step.
  if ((!reply.value && !reply.error) || pos != data.size()) {
    reply.value.reset();
    reply.error.reset();
    reply.status = "undecodable envelope (" + std::to_string(data.size()) + " bytes)";
  }
  return reply;
}

// Moves all waiting host messages into the inbox, whatever their channel, so an event that arrives
// before its wait step is not lost.
void ScriptRunner::Collect() {
  for (auto& message : tessera_driver::TakeHostMessages()) {
    // Nothing on this side answers host requests; an empty reply lets the host move on.
    if (message.expects_reply) tessera_driver::ReplyToHost(message.id, {});
    Event event;
    event.channel = message.channel;
    const auto& b = message.bytes;
    // Events use the same envelope as listen replies. A message with neither first byte, such as
    // an empty one, leaves value and error unset, and a wait step reports that as the end of the
    // stream.
    std::size_t pos = 1;
    if (!b.empty() && b[0] == 0) {
      event.value = DecodeUiValueAt(b.data(), b.size(), &pos);
    } else if (!b.empty() && b[0] == 1) {
      UiValue error;
      error.kind = Kind::kList;
      for (int i = 0; i < 3; ++i) {
        if (auto part = DecodeUiValueAt(b.data(), b.size(), &pos)) error.items.push_back(std::move(*part));
      }
      event.error = std::move(error);
    }
    if (inbox_.size() == kMaxInbox) inbox_.erase(inbox_.begin());
    inbox_.push_back(std::move(event));
  }
}

// Takes events of one channel in order of arrival until one matches; those of other channels stay
// for later waits. Events passed over are printed and gone, so a later wait cannot find them.
// Without a pattern the first event is taken, even an error or the end of the stream.
std::optional<ScriptRunner::Event> ScriptRunner::TakeEvent(const std::string& channel, const UiValue* pattern) {
  const auto deadline = Deadline();
  for (;;) {
    Collect();
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      if (it->channel != channel) continue;
      Event event = std::move(*it);
      // Removed before it is compared, so each round shortens the inbox and the loop makes
      // progress.
      inbox_.erase(it);
      if (pattern == nullptr || (event.value && MatchUiValue(*pattern, *event.value))) return event;
      std::cout << "         passed over: "
                << (event.value ? ShowUiValue(*event.value) : event.error ? "error " + ShowUiValue(*event.error)
                                                                           : std::string("end of stream"))
                << std::endl;
      break;  // the inbox changed: look again from the start
    }
    bool more = false;
    for (const auto& e : inbox_) more = more || e.channel == channel;
    // Events already here are all tried before the deadline is looked at, so a match that has
    // arrived counts even if time has just run out.
    if (more) continue;
    // Checked as well as waited for: messages on other channels would wake the wait forever.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    tessera_driver::WaitForHostMessagesUntil(1, deadline);
  }
}

// Settling disarms the player, so a later browser step can arm it again. A failure is charged to
// the step being run, and the text names the line of the browser step.
bool ScriptRunner::SettleBrowser(const ScriptStep& step) {
  const BrowserOutcome outcome = browser_->Settle(Deadline());
  const std::string said = "browser (line " + std::to_string(browser_line_) + "): " + outcome.report;
  if (!outcome.ok) return Fail(step, said);
  std::cout << "         " << said << std::endl;
  return true;
}

bool ScriptRunner::Step() {
  if (ended()) return false;
  // next_ moves on before the step runs, so a Stop afterwards names the first step that has not
  // been started.
  const ScriptStep& step = script_.steps[next_++];
  // A page the host opened meanwhile was played while the step before waited: its outcome
  // comes before this step, so a failed play fails the script here, whatever came back.
  if (browser_ && browser_->opened() && !SettleBrowser(step)) return false;
  const bool more = Run(step);
  // The end of the script settles a browser still armed: an unused one fails it.
  if (browser_ && browser_->armed() && result_ == 0 && (closed_ || next_ >= script_.steps.size())) {
    if (!SettleBrowser(step)) return false;
  }
  return more;
}

// Runs one step. False ends the script, either through Fail, which sets the result, or through
// close, which leaves it alone.
bool ScriptRunner::Run(const ScriptStep& step) {
  using K = ScriptStep::Kind;
  const std::string where = "line " + std::to_string(step.line);
  switch (step.kind) {
    case K::kCall: case K::kListen: case K::kCancel: {
      const std::string channel = ChannelOf(step);
      if (channel.empty()) return Fail(step, "channel variable " + step.channel + " is not a string");
      std::optional<UiValue> args = Resolve(step.value, step);
      // Resolve has already reported the failure; a step without a value goes on.
      if (step.value && !args) return false;
      std::vector<std::uint8_t> bytes;
      const char* verb = step.kind == K::kCall ? "call" : step.kind == K::kListen ? "listen" : "cancel";
      // A call's message is the argument alone. For listen and cancel the method name goes first
      // as a string, followed by the argument, or by a default value when the step gives none.
      if (step.kind != K::kCall) {
        UiValue method;
        method.kind = Kind::kString;
        method.text = verb;
        EncodeUiValue(method, &bytes);
      }
      UiValue none;
      if (!EncodeUiValue(args ? *args : none, &bytes)) return Fail(step, "arguments hold a pattern");
      std::cout << where << "  " << verb << " " << step.shown;
      if (args) std::cout << " " << ShowUiValue(*args);
      std::cout << std::endl;
      // Kept for the expect steps until the next call, listen or cancel. A call whose reply failed
      // does not fail here: the outcome is only printed, and a following expect step judges it.
      last_reply_ = Send(channel, bytes, step.kind != K::kCall);
      const Reply& r = *last_reply_;
      if (r.error) {
        std::cout << "         -> error " << ShowUiValue(*r.error) << std::endl;
      } else if (r.value) {
        std::cout << "         -> " << ShowUiValue(*r.value) << std::endl;
      } else {
        std::cout << "         -> " << r.status << std::endl;
      }
      // Cleared first, so that a save after a failed call has nothing to keep rather than an older
      // value.
      last_value_.reset();
      // A call's success comes wrapped in a list of one: from [42] the value kept is 42. A list of
      // three, the shape of an error, is kept whole, and an envelope's value is not unwrapped.
      if (r.value && r.value->kind == Kind::kList && r.value->items.size() == 1 && !r.envelope) {
        last_value_ = r.value->items[0];
      } else if (r.value) {
        last_value_ = r.value;
      }
      // An event channel's listen or cancel must succeed; nothing else would follow.
      if (step.kind != K::kCall && !r.value) return Fail(step, "the host refused " + std::string(verb));
      return true;
    }
    case K::kWait: {
      const std::string channel = ChannelOf(step);
      if (channel.empty()) return Fail(step, "channel variable " + step.channel + " is not a string");
      std::optional<UiValue> pattern = Resolve(step.value, step);
      if (step.value && !pattern) return false;
      std::cout << where << "  wait " << step.shown << (pattern ? " " + ShowUiValue(*pattern) : "") << std::endl;
      auto event = TakeEvent(channel, pattern ? &*pattern : nullptr);
      if (!event) return Fail(step, "no matching event within " + std::to_string(script_.timeout.count()) + " s");
      if (!event->value) {
        return Fail(step, event->error ? "error event " + ShowUiValue(*event->error) : "the stream ended");
      }
      std::cout << "         event " << ShowUiValue(*event->value) << std::endl;
      // Lets a save keep the event. last_reply_ stays as it was, so the reply being checked by
      // expect steps is still that of the last call, listen or cancel.
      last_value_ = event->value;
      return true;
    }
    case K::kExpectOk: case K::kExpectReply: case K::kExpectError: {
      if (!last_reply_) return Fail(step, "nothing to check: no call before");
      const Reply& r = *last_reply_;
      std::optional<UiValue> pattern = Resolve(step.value, step);
      if (step.value && !pattern) return false;
      if (step.kind == K::kExpectError) {
        // Host API errors are [code, message, details]; event-channel errors come as envelopes.
        const UiValue* error = r.error ? &*r.error : nullptr;
        // A plain call has no error byte, so a list of exactly three items is taken as the error,
        // and its first item must be a string to be the code.
        if (!error && r.value && r.value->kind == Kind::kList && r.value->items.size() == 3) error = &*r.value;
        if (!error || error->items[0].kind != Kind::kString) return Fail(step, "expected error " + step.text + ", got a success");
        if (error->items[0].text != step.text) {
          return Fail(step, "expected error \"" + step.text + "\", got \"" + error->items[0].text + "\"");
        }
        std::cout << where << "  expect error \"" << step.text << "\": ok" << std::endl;
        return true;
      }
      if (!r.value) return Fail(step, r.error ? "got error " + ShowUiValue(*r.error) : r.status);
      if (step.kind == K::kExpectReply) {
        // The pattern is there: the parser requires one for expect reply, and a failed Resolve has
        // returned above.
        if (!MatchUiValue(*pattern, *r.value)) return Fail(step, "reply does not match " + ShowUiValue(*pattern));
        std::cout << where << "  expect reply: ok" << std::endl;
        return true;
      }
      // Decides success by shape: an envelope's value always counts, a call's reply only as a list
      // of one. Three items are worded as an error, anything else as an unexpected reply.
      const bool one = r.envelope || (r.value->kind == Kind::kList && r.value->items.size() == 1);
      if (!one) {
        const bool error = r.value->kind == Kind::kList && r.value->items.size() == 3;
        return Fail(step, (error ? "got error " : "expected success [value], got ") + ShowUiValue(*r.value));
      }
      if (pattern && !MatchUiValue(*pattern, *last_value_)) {
        return Fail(step, "value does not match " + ShowUiValue(*pattern));
      }
      std::cout << where << "  expect ok: ok" << std::endl;
      return true;
    }
    case K::kSave: {
      if (!last_value_) return Fail(step, "nothing to save");
      const UiValueExtent extent = MeasureUiValue(*last_value_);
      // The host chose this value's size, so it has to meet the same limits as a script's own
      // before variables can multiply it.
      if (!WithinLimits(extent, step)) return false;
      vars_[step.text] = Variable{*last_value_, extent};
      return true;
    }
    case K::kLet: {
      UiValueExtent extent;
      std::optional<UiValue> v = Resolve(step.value, step, &extent);
      if (!v) return false;
      // The right side was resolved with the old variables, so let $a = [$a] wraps the previous
      // value.
      vars_[step.text] = Variable{std::move(*v), extent};
      return true;
    }
    case K::kOob: {
      std::optional<UiValue> email = Resolve(step.value, step);
      if (!email) return false;
      if (email->kind != Kind::kString) return Fail(step, "oob takes the e-mail as a string");
      std::cout << where << "  oob " << step.request_type << " " << ShowUiValue(*email) << std::endl;
      std::string why;
      const std::optional<std::string> address = EmulatorAddressFromEnvironment(&why);
      if (!address) return Fail(step, why);
      // Waits on this thread, for at most the script's timeout.
      const OobLookup lookup = FetchNewestOobCode(*address, step.request_type, email->text, script_.timeout);
      if (!lookup.found) return Fail(step, lookup.error);
      // Checked before either variable is set, so a missing link does not leave a code without its
      // link.
      if (!step.link_var.empty() && lookup.found->link.empty()) {
        return Fail(step, "the identity emulator lists no link for the code");
      }
      // Codes and links open accounts: kept as secrets, so no transcript shows them.
      auto keep = [&](const std::string& name, const std::string& text) {
        UiValue v;
        v.kind = Kind::kString;
        v.secret = true;
        v.text = text;
        const UiValueExtent extent = MeasureUiValue(v);
        vars_[name] = Variable{std::move(v), extent};
      };
      keep(step.text, lookup.found->code);
      std::cout << "         -> $" << step.text << " ***";
      if (!step.link_var.empty()) {
        keep(step.link_var, lookup.found->link);
        std::cout << ", $" << step.link_var << " ***";
      }
      std::cout << std::endl;
      return true;
    }
    case K::kBrowser: {
      std::optional<UiValue> texts = Resolve(step.value, step);
      if (!texts) return false;
      std::cout << where << "  browser " << step.text;
      for (const UiValue& text : texts->items) {
        // Can only be checked now: the parser accepts variables here, and those may hold any kind
        // of value.
        if (text.kind != Kind::kString) return Fail(step, "browser takes strings");
        std::cout << " " << ShowUiValue(text);
      }
      std::cout << std::endl;
      BrowserChoice choice;
      const auto& t = texts->items;
      choice.kind = step.text == "new"       ? BrowserChoice::Kind::kNew
                    : step.text == "account" ? BrowserChoice::Kind::kAccount
                                             : BrowserChoice::Kind::kCancel;
      // The items come in the order e-mail, display name, photo URL. The parser lets through 0, 1
      // or 3 of them, so size 3 means "new".
      if (!t.empty()) choice.email = t[0].text;
      if (t.size() == 3) {
        choice.display_name = t[1].text;
        choice.photo_url = t[2].text;
      }
      // Made at the first browser step and used again for later ones.
      if (!browser_) browser_ = std::make_unique<SystemBrowserPlayer>();
      std::string why;
      // Returns without waiting for a page; the steps that follow make the host open one. It fails
      // while an earlier browser step is still armed.
      if (!browser_->Arm(choice, script_.timeout, &why)) return Fail(step, why);
      browser_line_ = step.line;
      std::cout << "         -> plays the system browser for the next page the host opens" << std::endl;
      return true;
    }
    case K::kPrint:
      std::cout << where << "  " << step.text << std::endl;
      return true;
    case K::kClose:
      std::cout << where << "  close" << std::endl;
      // Tells Step that the script ends here though steps may be left, so a browser still armed is
      // settled now.
      closed_ = true;
      return false;
  }
  return false;
}

}  // namespace tessera_standin
