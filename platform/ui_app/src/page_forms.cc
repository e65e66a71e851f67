// UI application stand-in: reading forms out of an HTML page.
#include "page_forms.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>

namespace tessera_standin {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void AppendUtf8(std::uint32_t cp, std::string* out) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes the character references a page escapes its values with; others stay as written.
std::string Decode(std::string_view s) {
  static const std::map<std::string, const char*, std::less<>> kNamed = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back(s[i++]);
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    std::optional<std::uint32_t> cp;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::uint32_t value = 0;
      bool digits = name.size() > (hex ? 2u : 1u);
      for (std::size_t k = hex ? 2 : 1; k < name.size() && digits; ++k) {
        const char c = name[k];
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
        digits = d >= 0;
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
      }
      if (digits) cp = value;
    }
    if (cp) {
      AppendUtf8(*cp, &out);
    } else if (auto named = kNamed.find(name); named != kNamed.end()) {
      out += named->second;
    } else {
      out.append(s.substr(i, semi - i + 1));
    }
    i = semi + 1;
  }
  return out;
}

// Runs of blanks as one space, without blanks at either end.
std::string Collapse(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (Blank(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct Tag {
  std::string name;  // lower-case
  bool closing = false;
  std::map<std::string, std::string> attributes;  // lower-case names, decoded values; first one wins

  const std::string* Attribute(const char* key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : &it->second;
  }
  std::string Lowered(const char* key, const char* fallback) const {
    const std::string* value = Attribute(key);
    return value != nullptr ? Lower(*value) : fallback;
  }
};

// Walks a page's text runs and tags. Comments, declarations and the insides of script, style
// and title elements (none of them shows on the page) are passed over.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view html) : s_(html) {}

  // Text up to the next tag (raw), then the tag; false at the end of the page.
  bool Next(std::string_view* text, std::optional<Tag>* tag) {
    tag->reset();
    const std::size_t start = i_;
    for (;;) {
      const std::size_t open = s_.find('<', i_);
      if (open == std::string_view::npos) {
        *text = s_.substr(start);
        i_ = s_.size();
        return start < s_.size();
      }
      *text = s_.substr(start, open - start);
      if (s_.compare(open, 4, "<!--") == 0) {
        const std::size_t end = s_.find("-->", open + 4);
        i_ = end == std::string_view::npos ? s_.size() : end + 3;
        return true;
      }
      const char after = open + 1 < s_.size() ? s_[open + 1] : '\0';
      if (after == '!' || after == '?') {
        const std::size_t end = s_.find('>', open);
        i_ = end == std::string_view::npos ? s_.size() : end + 1;
        return true;
      }
      if (!std::isalpha(static_cast<unsigned char>(after)) && after != '/') {
        i_ = open + 1;  // a lone '<' is text
        continue;
      }
      i_ = open + 1;
      *tag = ReadTag();
      const std::string& name = (*tag)->name;
      if (!(*tag)->closing && (name == "script" || name == "style" || name == "title")) SkipRawText(name);
      return true;
    }
  }

 private:
  Tag ReadTag() {
    Tag tag;
    if (i_ < s_.size() && s_[i_] == '/') {
      tag.closing = true;
      ++i_;
    }
    const std::size_t name_start = i_;
    while (i_ < s_.size() && !Blank(s_[i_]) && s_[i_] != '>' && s_[i_] != '/') ++i_;
    tag.name = Lower(s_.substr(name_start, i_ - name_start));
    for (;;) {
      while (i_ < s_.size() && (Blank(s_[i_]) || s_[i_] == '/')) ++i_;
      if (i_ >= s_.size()) return tag;
      if (s_[i_] == '>') {
        ++i_;
        return tag;
      }
      const std::size_t key_start = i_;
      while (i_ < s_.size() && !Blank(s_[i_]) && s_[i_] != '>' && s_[i_] != '=' && s_[i_] != '/') ++i_;
      const std::string key = Lower(s_.substr(key_start, i_ - key_start));
      while (i_ < s_.size() && Blank(s_[i_])) ++i_;
      std::string value;
      if (i_ < s_.size() && s_[i_] == '=') {
        ++i_;
        while (i_ < s_.size() && Blank(s_[i_])) ++i_;
        if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
          const char quote = s_[i_++];
          const std::size_t end = s_.find(quote, i_);
          const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
          value = Decode(s_.substr(i_, stop - i_));
          i_ = stop == s_.size() ? stop : stop + 1;
        } else {
          const std::size_t value_start = i_;
          while (i_ < s_.size() && !Blank(s_[i_]) && s_[i_] != '>') ++i_;
          value = Decode(s_.substr(value_start, i_ - value_start));
        }
      }
      if (!key.empty()) tag.attributes.emplace(key, std::move(value));
    }
  }

  void SkipRawText(const std::string& name) {
    const std::string close = "</" + name;
    for (std::size_t at = i_; at < s_.size(); ++at) {
      if (s_[at] == '<' && Lower(s_.substr(at, close.size())) == close) {
        i_ = at;
        return;
      }
    }
    i_ = s_.size();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::vector<PageForm> ReadPageForms(std::string_view html) {
  std::vector<PageForm> forms;
  std::map<std::string, std::string> label_of_id;  // <label for=id> texts, first one wins
  std::vector<std::string> ids;                    // per field of `forms`, flattened in order
  PageForm* form = nullptr;
  std::optional<std::string> button_text;  // inside a submit <button>
  std::optional<std::string> label_text;   // inside a <label for=...>
  std::string label_for;

  auto room = [&] { return form != nullptr && form->fields.size() + form->buttons.size() < kMaxFields; };
  Tokenizer tokens(html);
  std::string_view text;
  std::optional<Tag> tag;
  while (tokens.Next(&text, &tag)) {
    if (button_text) *button_text += text;
    if (label_text) *label_text += text;
    if (!tag) continue;
    const std::string& name = tag->name;
    if (name == "form") {
      if (tag->closing) {
        form = nullptr;
      } else if (forms.size() < kMaxForms) {
        forms.push_back(PageForm{tag->Lowered("method", "get"), tag->Attribute("action") ? *tag->Attribute("action") : "",
                                 {}, {}});
        form = &forms.back();
      } else {
        form = nullptr;  // forms past the bound are left out
      }
    } else if (name == "label") {
      if (!tag->closing && tag->Attribute("for") != nullptr) {
        label_text.emplace();
        label_for = *tag->Attribute("for");
      } else if (tag->closing && label_text) {
        label_of_id.emplace(label_for, Collapse(Decode(*label_text)));
        label_text.reset();
      }
    } else if (name == "button") {
      if (!tag->closing && tag->Lowered("type", "submit") == "submit") {
        button_text.emplace();
      } else if (tag->closing && button_text) {
        if (room()) form->buttons.push_back(Collapse(Decode(*button_text)));
        button_text.reset();
      }
    } else if (name == "input" && !tag->closing && room()) {
      const std::string type = tag->Lowered("type", "text");
      const std::string* value = tag->Attribute("value");
      if (type == "submit") {
        form->buttons.push_back(Collapse(value != nullptr ? *value : "Submit"));
        continue;
      }
      const std::string* field_name = tag->Attribute("name");
      const bool unchecked = (type == "checkbox" || type == "radio") && tag->Attribute("checked") == nullptr;
      if (field_name == nullptr || field_name->empty() || unchecked || type == "image" || type == "reset" ||
          type == "button" || type == "file") {
        continue;
      }
      form->fields.push_back(PageField{*field_name, value != nullptr ? *value : "", "", type == "hidden"});
      const std::string* id = tag->Attribute("id");
      ids.resize(ids.size() + 1);
      if (id != nullptr) ids.back() = *id;
    }
  }
  std::size_t k = 0;
  for (PageForm& f : forms) {
    for (PageField& field : f.fields) {
      const std::string& id = ids[k++];
      const auto label = id.empty() ? label_of_id.end() : label_of_id.find(id);
      if (label != label_of_id.end()) field.label = label->second;
    }
  }
  return forms;
}

std::string PageText(std::string_view html, std::size_t max_bytes) {
  std::string raw;
  Tokenizer tokens(html);
  std::string_view text;
  std::optional<Tag> tag;
  while (tokens.Next(&text, &tag) && raw.size() < 4 * max_bytes + 64) {
    raw += text;
    raw += ' ';  // tags separate words, as blocks do on screen
  }
  std::string out = Collapse(Decode(raw));
  if (out.size() > max_bytes) {
    out.resize(max_bytes);
    // Not half a character: drop a cut sequence's continuation bytes and its lead byte.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  }
  return out;
}

}  // namespace tessera_standin
