// Test helpers over cpp-httplib's client.
#include "tests/tools/identity_emulator/emulator_test_client.h"

#include <httplib.h>
#include <stdlib.h>

#include <cctype>
#include <optional>

#include "tools/identity_emulator/token_codec.h"

namespace velmora::emulator::testing {

namespace {

HttpReply ReplyOf(const httplib::Result& result) {
  HttpReply reply;
  if (!result) return reply;
  reply.transferred = true;
  reply.status = result->status;
  reply.raw = result->body;
  reply.body = nlohmann::json::parse(reply.raw, nullptr, false);
  reply.content_type = result->get_header_value("Content-Type");
  reply.date = result->get_header_value("Date");
  for (const auto& [name, value] : result->headers) {
    std::string lower = name;
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers.emplace(lower, value);
  }
  return reply;
}

}  // namespace

HttpReply Send(int port, const std::string& method, const std::string& target,
               const std::string& body) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  client.set_keep_alive(false);
  httplib::Result result = method == "GET"      ? client.Get(target.c_str())
                           : method == "DELETE" ? client.Delete(target.c_str(), body, "application/json")
                                                : client.Post(target.c_str(), body, "application/json");
  return ReplyOf(result);
}

HttpReply SendWith(int port, const std::string& method, const std::string& target,
                   const std::string& body, const std::string& content_type,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  client.set_keep_alive(false);
  // A redirect is returned as received, so a test can check its status and headers.
  client.set_follow_location(false);
  httplib::Headers fields;
  for (const auto& [name, value] : headers) fields.emplace(name, value);
  httplib::Request request;
  request.method = method;
  request.path = target;
  request.headers = fields;
  request.body = body;
  if (!content_type.empty()) request.set_header("Content-Type", content_type);
  return ReplyOf(client.send(request));
}

HttpReply CallEndpoint(int port, const std::string& endpoint, const nlohmann::json& body,
                       const std::string& key) {
  return Send(port, "POST", IdentityEmulator::EndpointPath(endpoint) + "?key=" + key, body.dump());
}

// Gives "" when the body is not a JSON object, discarded ones included, or has no error member, so
// a comparison with an expected code simply fails.
std::string ErrorMessage(const HttpReply& reply) {
  if (!reply.body.is_object() || !reply.body.contains("error")) return "";
  return reply.body["error"].value("message", "");
}

nlohmann::json JwtClaims(const std::string& token) {
  std::optional<nlohmann::json> claims = DecodeJwtPayload(token);
  return claims ? *claims : nlohmann::json();
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the X's inside this buffer, so pattern holds the real name afterwards; on
  // failure path_ stays empty and the destructor removes nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "emulator-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmora::emulator::testing
