// UI application stand-in: the standard codec written again from the UI application's side.
#include "ui_value.h"

#include <algorithm>
#include <cstring>

namespace tessera_standin {
namespace {

using Kind = UiValue::Kind;
constexpr int kMaxDepth = 64;
// Show tests this cap between values, not inside one, so a single long string is still written in
// full and the result can exceed 4000 bytes.
constexpr std::size_t kMaxShown = 4000;

// Writes a count in the shortest of three forms, low byte first. 253 takes one byte; 300 (0x012C)
// becomes 254, 0x2C, 0x01; 65536 becomes 255 and four bytes. Reader::Size undoes this and
// SizePrefixBytes must agree with it.
void PutSize(std::size_t n, std::vector<std::uint8_t>* out) {
  if (n < 254) {
    out->push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out->push_back(254);
    out->push_back(static_cast<std::uint8_t>(n));
    out->push_back(static_cast<std::uint8_t>(n >> 8));
  } else {
    out->push_back(255);
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  }
}

// Copies the host's byte order, which agrees with the low-byte-first counts of PutSize on a
// little-endian machine.
template <typename T>
void PutRaw(T v, std::vector<std::uint8_t>* out) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out->insert(out->end(), b, b + sizeof(T));
}

// Padding is counted from the start of *out, so the buffer has to begin where the message begins.
// For a double as the first value, the type byte leaves size 1, seven zeros follow and the number
// starts at offset 8.
void Align(std::size_t n, std::vector<std::uint8_t>* out) {
  while (out->size() % n != 0) out->push_back(0);
}

// Bounds-checked cursor over a message. pos_ must never exceed size_, or the unsigned size_ - pos_
// would wrap and let reads run past the end; the constructor leaves that to its caller. A failed
// read may already have moved the position, so decoding stops at the first failure.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, std::size_t pos) : data_(data), size_(size), pos_(pos) {}
  std::size_t pos() const { return pos_; }

  bool Byte(std::uint8_t* b) {
    if (pos_ >= size_) return false;
    *b = data_[pos_++];
    return true;
  }
  template <typename T>
  bool Raw(T* v) {
    if (size_ - pos_ < sizeof(T)) return false;
    std::memcpy(v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool Size(std::size_t* n) {
    std::uint8_t b;
    if (!Byte(&b)) return false;
    if (b < 254) {
      *n = b;
    } else if (b == 254) {
      std::uint16_t v;
      if (!Raw(&v)) return false;
      *n = v;
    } else {
      std::uint32_t v;
      if (!Raw(&v)) return false;
      *n = v;
    }
    return true;
  }
  // Aligns relative to data_, mirroring the writer's Align. The skipped bytes are not checked for
  // being zero.
  bool Align(std::size_t n) {
    while (pos_ % n != 0) {
      if (pos_ >= size_) return false;
      ++pos_;
    }
    return true;
  }
  bool Bytes(std::size_t n, std::string* out) {
    if (size_ - pos_ < n) return false;
    out->assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }
  std::size_t left() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_;
};

bool Decode(Reader& r, int depth, UiValue* v);

// Unpacks packed numbers into one kInt or kDouble item each. The caller sets v->type first,
// because the element width cannot be told from the items afterwards.
template <typename T>
bool TypedList(Reader& r, std::size_t align, bool floating, UiValue* v) {
  std::size_t n;
  // Dividing what is left avoids overflow in n * sizeof(T). With 11 bytes left and 4-byte
  // elements, 11 / 4 = 2, so a count of 3 is refused. Once this passes, the Raw calls in the loop
  // cannot run short.
  if (!r.Size(&n) || !r.Align(align) || n > r.left() / sizeof(T)) return false;
  v->kind = Kind::kTypedList;
  for (std::size_t i = 0; i < n; ++i) {
    T x{};
    r.Raw(&x);
    UiValue item;
    if (floating) {
      item.kind = Kind::kDouble;
      item.number = static_cast<double>(x);
    } else {
      item.kind = Kind::kInt;
      item.integer = static_cast<std::int64_t>(x);
    }
    v->items.push_back(item);
  }
  return true;
}

// Reads one value and recurses for its elements, with the outermost at depth 0. On failure *v may
// be half filled, so DecodeUiValueAt drops it.
bool Decode(Reader& r, int depth, UiValue* v) {
  if (depth > kMaxDepth) return false;
  std::uint8_t type;
  if (!r.Byte(&type)) return false;
  switch (type) {
    case 0: v->kind = Kind::kNull; return true;
    case 1: case 2: v->kind = Kind::kBool; v->boolean = type == 1; return true;
    case 3: {
      std::int32_t x;
      if (!r.Raw(&x)) return false;
      v->kind = Kind::kInt;
      v->integer = x;
      return true;
    }
    case 4: {
      std::int64_t x;
      if (!r.Raw(&x)) return false;
      v->kind = Kind::kInt;
      v->integer = x;
      // Remembers the 64-bit form, so that encoding a small number such as 5 again gives type 4
      // and not type 3.
      v->wide = true;
      return true;
    }
    case 6: {
      if (!r.Align(8) || !r.Raw(&v->number)) return false;
      v->kind = Kind::kDouble;
      return true;
    }
    case 5: case 7: case 8: {
      std::size_t n;
      // Types 5 and 7 both end up as kString, so a type 5 value is encoded again as type 7.
      if (!r.Size(&n) || !r.Bytes(n, &v->text)) return false;
      v->kind = type == 8 ? Kind::kBytes : Kind::kString;
      return true;
    }
    case 9: v->type = 9; return TypedList<std::int32_t>(r, 4, false, v);
    case 10: v->type = 10; return TypedList<std::int64_t>(r, 8, false, v);
    case 11: v->type = 11; return TypedList<double>(r, 8, true, v);
    case 14: v->type = 14; return TypedList<float>(r, 4, true, v);
    case 12: case 13: {
      std::size_t n;
      if (!r.Size(&n)) return false;
      // A map's count is in pairs, while items holds keys and values alternately: 3 pairs make 6
      // items.
      const std::size_t count = type == 13 ? 2 * n : n;
      if (count > r.left()) return false;  // every element takes at least one byte
      v->kind = type == 13 ? Kind::kMap : Kind::kList;
      // The check above keeps this allocation to at most one item per remaining byte, whatever
      // count the message claims.
      v->items.resize(count);
      for (auto& item : v->items) {
        if (!Decode(r, depth + 1, &item)) return false;
      }
      return true;
    }
    default:
      if (type < 128) return false;
      v->kind = Kind::kCustom;
      v->type = type;
      UiValue inner;
      // A custom value's payload must be exactly one list, whose elements become the value's own
      // items. That list uses up a level, so the fields are decoded at depth + 2.
      if (!Decode(r, depth + 1, &inner) || inner.kind != Kind::kList) return false;
      v->items = std::move(inner.items);
      return true;
  }
}

// Guesses by shape: 20 bytes or more without a space, tab, newline or @. Ordinary sentences and
// e-mail addresses therefore stay readable in the output.
bool TokenLike(const std::string& s) {
  if (s.size() < 20) return false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '@') return false;
  }
  return true;
}

void ShowString(const std::string& s, std::string* out) {
  out->push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\t': *out += "\\t"; break;
      default:
        // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and being
        // replaced on platforms where char is signed.
        if (static_cast<unsigned char>(c) < 0x20) {
          *out += "?";
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

void Show(const UiValue& v, std::string* out) {
  if (out->size() > kMaxShown) return;
  auto items = [&](const char* open, const char* close, bool pairs) {
    *out += open;
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (out->size() > kMaxShown) {
        *out += "...";
        break;
      }
      // In a map, odd positions are values and follow a colon: items a, 1, b, 2 print as {"a": 1,
      // "b": 2}.
      if (i > 0) *out += (pairs && i % 2 == 1) ? ": " : ", ";
      Show(v.items[i], out);
    }
    *out += close;
  };
  switch (v.kind) {
    case Kind::kNull: *out += "null"; break;
    case Kind::kBool: *out += v.boolean ? "true" : "false"; break;
    case Kind::kInt: *out += std::to_string(v.integer); break;
    case Kind::kDouble: {
      std::string s = std::to_string(v.number);
      *out += s;
      break;
    }
    case Kind::kString:
      // The secret mark is tested first, so a marked string does not even reveal its length.
      if (v.secret) {
        *out += "***";
      } else if (TokenLike(v.text)) {
        // Appended piecewise: g++ 12 at -O3 reports a false -Wrestrict on "literal" + string.
        *out += "<hidden, ";
        *out += std::to_string(v.text.size());
        *out += " chars>";
      } else {
        ShowString(v.text, out);
      }
      break;
    case Kind::kBytes:
      *out += "bytes(";
      *out += std::to_string(v.text.size());
      *out += ")";
      break;
    case Kind::kTypedList: items("typed[", "]", false); break;
    case Kind::kList: items("[", "]", false); break;
    case Kind::kMap: items("{", "}", true); break;
    case Kind::kCustom:
      *out += "@";
      *out += std::to_string(v.type);
      items("[", "]", false);
      break;
    case Kind::kAny: *out += "_"; break;
    case Kind::kRest: *out += "..."; break;
    case Kind::kVar:
      *out += "$";
      *out += v.text;
      break;
  }
}

// Compares position by position. A kRest item accepts whatever remains, including nothing: [1,
// ...] matches [1] and [1, 2, 3]. Without one, the lengths must be equal.
bool MatchItems(const std::vector<UiValue>& pattern, const std::vector<UiValue>& value) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].kind == Kind::kRest) return true;
    if (i >= value.size() || !MatchUiValue(pattern[i], value[i])) return false;
  }
  return pattern.size() == value.size();
}

std::size_t SizePrefixBytes(std::size_t n) { return n < 254 ? 1 : n <= 0xFFFF ? 3 : 5; }

// The bytes a value takes besides its elements.
std::size_t OwnBytes(const UiValue& v) {
  switch (v.kind) {
    // Has to make the same choice as EncodeUiValue: type byte plus 4 bytes, or plus 8.
    case Kind::kInt: return !v.wide && v.integer >= INT32_MIN && v.integer <= INT32_MAX ? 5 : 9;
    case Kind::kDouble: return 9;
    case Kind::kString: case Kind::kBytes: return 1 + SizePrefixBytes(v.text.size()) + v.text.size();
    case Kind::kTypedList: return 1 + SizePrefixBytes(v.items.size());
    case Kind::kList: return 1 + SizePrefixBytes(v.items.size());
    case Kind::kMap: return 1 + SizePrefixBytes(v.items.size() / 2);
    // Two type bytes, the custom one and that of the list inside it.
    case Kind::kCustom: return 2 + SizePrefixBytes(v.items.size());
    default: return 1;
  }
}

// Adds up bytes and keeps the greatest depth. A variable contributes its already known extent and
// is not expanded: one of depth 3 used at depth 2 gives 5. Without a callback it counts as a
// single byte.
void Measure(const UiValue& v, int depth, const std::function<UiValueExtent(const std::string&)>& variable,
             UiValueExtent* out) {
  if (v.kind == Kind::kVar && variable) {
    const UiValueExtent e = variable(v.text);
    out->bytes += e.bytes;
    out->depth = std::max(out->depth, depth + e.depth);
    return;
  }
  // Typed list elements are packed numbers, not nested values.
  if (v.kind == Kind::kTypedList) {
    const std::size_t element = v.type == 9 || v.type == 14 ? 4 : 8;
    out->bytes += OwnBytes(v) + element * v.items.size();
    out->depth = std::max(out->depth, depth);
    return;
  }
  out->bytes += OwnBytes(v);
  out->depth = std::max(out->depth, depth);
  for (const auto& item : v.items) Measure(item, depth + 1, variable, out);
}

}  // namespace

UiValueExtent MeasureUiValue(const UiValue& value, const std::function<UiValueExtent(const std::string&)>& variable) {
  UiValueExtent out;
  Measure(value, 0, variable, &out);
  return out;
}

// Appends to *out. On failure the bytes written so far remain there, so the caller must discard
// the buffer.
bool EncodeUiValue(const UiValue& v, std::vector<std::uint8_t>* out) {
  switch (v.kind) {
    case Kind::kNull: out->push_back(0); return true;
    case Kind::kBool: out->push_back(v.boolean ? 1 : 2); return true;
    case Kind::kInt:
      if (!v.wide && v.integer >= INT32_MIN && v.integer <= INT32_MAX) {
        out->push_back(3);
        PutRaw(static_cast<std::int32_t>(v.integer), out);
      } else {
        out->push_back(4);
        PutRaw(v.integer, out);
      }
      return true;
    case Kind::kDouble:
      out->push_back(6);
      // Must come after the type byte, since the decoder also skips padding only once it has read
      // the type.
      Align(8, out);
      PutRaw(v.number, out);
      return true;
    case Kind::kString: case Kind::kBytes:
      out->push_back(v.kind == Kind::kString ? 7 : 8);
      PutSize(v.text.size(), out);
      out->insert(out->end(), v.text.begin(), v.text.end());
      return true;
    case Kind::kList: case Kind::kMap: case Kind::kCustom: {
      if (v.kind == Kind::kCustom) {
        if (v.type < 128 || v.type > 255) return false;
        out->push_back(static_cast<std::uint8_t>(v.type));
      }
      out->push_back(v.kind == Kind::kMap ? 13 : 12);
      PutSize(v.kind == Kind::kMap ? v.items.size() / 2 : v.items.size(), out);
      for (const auto& item : v.items) {
        if (!EncodeUiValue(item, out)) return false;
      }
      return true;
    }
    // Typed lists, wildcards and variables have no encoding here, so variables must be replaced
    // beforehand.
    default:
      return false;
  }
}

// Starts at *pos, which must not exceed size, and moves it past the value only on success.
// Alignment still counts from data, so pass the whole message and not a pointer into its middle.
std::optional<UiValue> DecodeUiValueAt(const std::uint8_t* data, std::size_t size, std::size_t* pos) {
  Reader r(data, size, *pos);
  UiValue v;
  if (!Decode(r, 0, &v)) return std::nullopt;
  *pos = r.pos();
  return v;
}

std::optional<UiValue> DecodeUiValue(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  auto v = DecodeUiValueAt(data, size, &pos);
  // Bytes left over after the value make the whole message invalid.
  if (!v || pos != size) return std::nullopt;
  return v;
}

std::string ShowUiValue(const UiValue& value) {
  std::string out;
  Show(value, &out);
  return out;
}

// Kinds must agree, so the integer 1 does not match the double 1.0. The wide flag is ignored, so a
// 32-bit 5 matches a 64-bit 5.
bool MatchUiValue(const UiValue& p, const UiValue& v) {
  switch (p.kind) {
    case Kind::kAny: return true;
    // kRest has meaning only inside a sequence, where MatchItems handles it before calling here.
    case Kind::kRest: case Kind::kVar: return false;
    case Kind::kNull: return v.kind == Kind::kNull;
    case Kind::kBool: return v.kind == Kind::kBool && v.boolean == p.boolean;
    case Kind::kInt: return v.kind == Kind::kInt && v.integer == p.integer;
    case Kind::kDouble: return v.kind == Kind::kDouble && v.number == p.number;
    case Kind::kString: case Kind::kBytes: return v.kind == p.kind && v.text == p.text;
    case Kind::kTypedList: return v.kind == p.kind && v.type == p.type && MatchItems(p.items, v.items);
    case Kind::kList: return v.kind == Kind::kList && MatchItems(p.items, v.items);
    case Kind::kCustom: return v.kind == Kind::kCustom && v.type == p.type && MatchItems(p.items, v.items);
    // A map pattern is a subset test: each of its pairs must match some pair of the value, in any
    // order, and extra pairs are accepted. An empty pattern thus matches every map.
    case Kind::kMap:
      if (v.kind != Kind::kMap) return false;
      for (std::size_t i = 0; i + 1 < p.items.size(); i += 2) {
        bool found = false;
        for (std::size_t j = 0; j + 1 < v.items.size() && !found; j += 2) {
          found = MatchUiValue(p.items[i], v.items[j]) && MatchUiValue(p.items[i + 1], v.items[j + 1]);
        }
        if (!found) return false;
      }
      return true;
  }
  return false;
}

}  // namespace tessera_standin
