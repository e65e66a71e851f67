// Variant <-> JSON through the FlatBuffers string escaping, parser and FlexBuffers.
#include "nimbus/util/variant_json.h"

#include <flatbuffers/flexbuffers.h>
#include <flatbuffers/idl.h>
#include <flatbuffers/util.h>

#include <cinttypes>
#include <cstdio>

#include "nimbus/log/log.h"

namespace nimbus {
namespace {

// Prints Variants by appending recursively to one string, and reads JSON by letting FlatBuffers
// parse it into a FlexBuffer that is then walked into a Variant tree. AppendJson stops at the
// first error and leaves partial text behind, which VariantToJson discards. Depth starts at 0 for
// the root and grows by one per container; it drives both the nesting limit and the indentation. A
// failed parse yields Null, the same result as the JSON text null.
void AppendIndent(int depth, std::string* out) { out->append(static_cast<std::size_t>(depth) * 2, ' '); }

bool AppendJson(const Variant& v, bool pretty, int depth, std::string* out) {
  // Bounds the recursion and so the stack: a number inside 256 nested arrays sits at depth 256 and
  // prints, one inside 257 is refused.
  if (depth > kMaxJsonDepth) {
    LogError("Variants nested deeper than %d levels are not supported.", kMaxJsonDepth);
    return false;
  }
  switch (v.type()) {
    case Variant::kTypeNull:
      out->append("null");
      return true;
    case Variant::kTypeInt64:
      out->append(std::to_string(v.int64_value()));
      return true;
    case Variant::kTypeDouble: {
      // The longest output is 24 characters (sign, 17 digits, point, and an exponent such as
      // e-308) plus the terminator.
      char buffer[40];
      std::snprintf(buffer, sizeof(buffer), "%.17g", v.double_value());
      out->append(buffer);
      return true;
    }
    case Variant::kTypeBool:
      out->append(v.bool_value() ? "true" : "false");
      return true;
    case Variant::kTypeStaticString:
    case Variant::kTypeMutableString:
    case Variant::kTypeSmallString:
      // Adds the surrounding quotes itself; passing the size keeps embedded NULs in the text.
      flatbuffers::EscapeString(v.string_value(), v.string_size(), out,
                                /*allow_non_utf8=*/true, /*natural_utf8=*/false);
      return true;
    case Variant::kTypeVector: {
      out->push_back('[');
      bool first = true;
      for (const Variant& element : v.vector()) {
        if (!first) out->push_back(',');
        first = false;
        if (pretty) {
          out->push_back('\n');
          AppendIndent(depth + 1, out);
        }
        if (!AppendJson(element, pretty, depth + 1, out)) return false;
      }
      // first is still true for an empty vector, which therefore prints as [] even when pretty.
      if (pretty && !first) {
        out->push_back('\n');
        AppendIndent(depth, out);
      }
      out->push_back(']');
      return true;
    }
    case Variant::kTypeMap: {
      out->push_back('{');
      bool first = true;
      // Entries come out in Variant order, so equal maps print their keys in the same sequence.
      for (const auto& [key, value] : v.map()) {
        if (!key.is_fundamental_type()) {
          LogError("Variants of non-fundamental types may not be used as map keys.");
          return false;
        }
        if (!first) out->push_back(',');
        first = false;
        if (pretty) {
          out->push_back('\n');
          AppendIndent(depth + 1, out);
        }
        if (!AppendJson(key, pretty, depth + 1, out)) return false;
        out->append(pretty ? ": " : ":");
        if (!AppendJson(value, pretty, depth + 1, out)) return false;
      }
      if (pretty && !first) {
        out->push_back('\n');
        AppendIndent(depth, out);
      }
      out->push_back('}');
      return true;
    }
    case Variant::kTypeStaticBlob:
    case Variant::kTypeMutableBlob:
      LogError("Variants containing blobs are not supported.");
      return false;
  }
  return false;
}

// The parser bounds nesting of what it accepts, so this recursion is bounded too.
Variant FromFlexbuffer(const flexbuffers::Reference& ref) {
  if (ref.IsNull()) return Variant();
  if (ref.IsBool()) return Variant(ref.AsBool());
  if (ref.IsInt() || ref.IsUInt()) return Variant(ref.AsInt64());
  if (ref.IsFloat()) return Variant(ref.AsDouble());
  if (ref.IsString()) {
    const flexbuffers::String s = ref.AsString();
    // Copies the text, since s points into a buffer that ends with JsonToVariant; the length keeps
    // embedded NULs.
    return Variant(std::string(s.c_str(), s.length()));
  }
  // The std::string matters: a bare const char* would select the static-string constructor and
  // leave a pointer into the freed buffer.
  if (ref.IsKey()) return Variant(std::string(ref.AsKey()));
  // Must precede the vector test, because IsVector() is also true for a map.
  if (ref.IsMap()) {
    const flexbuffers::Map m = ref.AsMap();
    const flexbuffers::TypedVector keys = m.Keys();
    const flexbuffers::Vector values = m.Values();
    std::map<Variant, Variant> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Keys and values are parallel arrays, so one index serves both; a repeated key keeps the
      // value met last.
      out[FromFlexbuffer(keys[i])] = FromFlexbuffer(values[i]);
    }
    return Variant(std::move(out));
  }
  if (ref.IsBlob()) {
    LogError("Flexbuffers containing blobs are not supported.");
    return Variant();
  }
  // FlexBuffers stores arrays as untyped, typed or fixed-length typed vectors, each read through
  // its own class; all become the same Vector kind.
  std::vector<Variant> out;
  if (ref.IsVector()) {
    const flexbuffers::Vector v = ref.AsVector();
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(FromFlexbuffer(v[i]));
  } else if (ref.IsTypedVector()) {
    const flexbuffers::TypedVector v = ref.AsTypedVector();
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(FromFlexbuffer(v[i]));
  } else if (ref.IsFixedTypedVector()) {
    const flexbuffers::FixedTypedVector v = ref.AsFixedTypedVector();
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(FromFlexbuffer(v[i]));
  } else {
    return Variant();
  }
  return Variant(std::move(out));
}

}  // namespace

std::string VariantToJson(const Variant& variant, bool pretty) {
  std::string out;
  if (!AppendJson(variant, pretty, 0, &out)) return std::string();
  return out;
}

Variant JsonToVariant(const char* json) {
  if (json == nullptr) return Variant();
  flatbuffers::Parser parser;
  flexbuffers::Builder builder;
  if (!parser.ParseFlexBuffer(json, nullptr, &builder)) return Variant();
  // On success ParseFlexBuffer has already finished the builder, as GetBuffer() requires. The
  // references walked below point into this buffer, so builder must stay alive until the
  // conversion returns.
  const std::vector<std::uint8_t>& buffer = builder.GetBuffer();
  if (buffer.empty()) return Variant();
  return FromFlexbuffer(flexbuffers::GetRoot(buffer));
}

}  // namespace nimbus
