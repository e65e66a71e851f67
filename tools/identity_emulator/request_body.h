// A service request body checked against the fields the service knows, and the
// service's error reply shape.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::emulator {

struct ServiceReply;

// A JSON object whose every member is a known request field of the right type.
class Body {
 public:
  // Parses `text` (empty counts as {}). On failure returns nullopt and fills
  // `error` with a 400 naming the problem.
  static std::optional<Body> Parse(std::string_view text, std::size_t max_field_bytes,
                                   ServiceReply* error);

  // An application/x-www-form-urlencoded body ("a=b&c=d", %XX and '+' decoded)
  // read as an object of string fields, under the same checks as Parse.
  static std::optional<Body> ParseForm(std::string_view text, std::size_t max_field_bytes,
                                       ServiceReply* error);

  // The string field, or "" when absent or null.
  std::string Text(const char* name) const;
  // Present and not null (an empty text counts as present).
  bool Has(const char* name) const;
  bool Flag(const char* name) const;
  std::vector<std::string> List(const char* name) const;
  // The members of an object field whose every value is a string (empty when
  // absent or null); nullopt when it is anything else.
  std::optional<std::map<std::string, std::string>> TextMembers(const char* name) const;

 private:
  explicit Body(nlohmann::json object) : object_(std::move(object)) {}
  // Every member a known field of the right type and size.
  static std::optional<Body> Check(nlohmann::json parsed, std::size_t max_field_bytes,
                                   ServiceReply* error);
  nlohmann::json object_;
};

// {"error": {"code": status, "message": message, "errors": [{message, "global", reason}]}}
ServiceReply ErrorReply(int status, const std::string& message,
                        const std::string& reason = "invalid");

// A 200 reply with `body` as its JSON text.
ServiceReply JsonReply(const nlohmann::json& body);

}  // namespace velmora::emulator
