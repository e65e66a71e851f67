// UI application stand-in: channel values as the UI application sees them, their wire form and text form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessera_standin {

// A decoded standard-codec value, or (in scripts) a pattern. Lists, maps and custom
// values keep their elements in `items` (maps: key, value, key, value, ...).
struct UiValue {
  enum class Kind { kNull, kBool, kInt, kDouble, kString, kBytes, kTypedList, kList, kMap, kCustom, kAny, kRest, kVar };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  bool wide = false;     // integer travels as 64 bits
  double number = 0;
  std::string text;      // string, the bytes of a byte list, or a variable's name
  bool secret = false;   // shown as *** in transcripts
  int type = 0;          // custom type byte, or the type byte of a typed list
  std::vector<UiValue> items;
};

// How much a value takes: its standard encoding's size (alignment padding left out) and
// its nesting depth (0 for a scalar, 1 for a list of scalars, ...).
struct UiValueExtent {
  std::size_t bytes = 0;
  int depth = 0;
};

// Measures `value` without copying it. A $variable counts as what `variable` gives for
// its name (as null when `variable` is empty); patterns count one byte per element.
// Any thread.
UiValueExtent MeasureUiValue(const UiValue& value,
                             const std::function<UiValueExtent(const std::string&)>& variable = nullptr);

// Appends the standard encoding. Patterns (kAny, kRest) are not encodable: false.
bool EncodeUiValue(const UiValue& value, std::vector<std::uint8_t>* out);
// Decodes one value from the whole input; nothing on malformed, truncated or trailing
// bytes, or nesting deeper than 64. Custom type bytes (128 and up) carry one value that
// must be a list, as the bridges write them.
std::optional<UiValue> DecodeUiValue(const std::uint8_t* data, std::size_t size);
// Decodes from `*pos`, advancing it. Same rules, without the whole-input check.
std::optional<UiValue> DecodeUiValueAt(const std::uint8_t* data, std::size_t size, std::size_t* pos);

// Text form for transcripts. Secrets and token-like strings (20 or more characters
// without blanks or '@') are hidden; output is capped at about 4000 characters.
std::string ShowUiValue(const UiValue& value);

// True when `value` matches `pattern`: `_` matches anything, `...` closes a list or
// custom value and matches any rest, map patterns need their keys present (others may
// be there too), integers compare by value whatever their width.
bool MatchUiValue(const UiValue& pattern, const UiValue& value);

}  // namespace tessera_standin
