// UI application stand-in: the forms of an HTML page, as a browser would offer them to a person.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessera_standin {

struct PageField {
  std::string name;
  std::string value;
  std::string label;  // text of the <label for=...> naming the field's id, or empty
  bool hidden = false;
};

struct PageForm {
  std::string method;   // lower-case; "get" when the page names none
  std::string action;   // as the page wrote it, character references decoded
  std::vector<PageField> fields;     // named inputs, in page order
  std::vector<std::string> buttons;  // visible texts of the submit buttons, blanks collapsed
};

// The forms of `html`, in page order. Tolerant, as browsers are: unknown tags and unclosed
// forms are fine. Bounded: at most kMaxForms forms of at most kMaxFields fields and buttons
// each; what lies beyond is left out. Comments, scripts, styles and titles hold no forms.
inline constexpr std::size_t kMaxForms = 256;
inline constexpr std::size_t kMaxFields = 256;
std::vector<PageForm> ReadPageForms(std::string_view html);

// The page's visible text, roughly: tags, comments and the title left out, character references decoded,
// runs of blanks as one space, trimmed; at most `max_bytes` bytes.
std::string PageText(std::string_view html, std::size_t max_bytes);

}  // namespace tessera_standin
