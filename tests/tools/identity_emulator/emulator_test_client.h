// Test helpers: an HTTP client for the emulator's endpoints and a scratch folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/identity_emulator/identity_emulator.h"

namespace velmora::emulator::testing {

struct HttpReply {
  bool transferred = false;  // false: the connection failed or dropped
  int status = 0;
  std::string raw;
  nlohmann::json body;  // discarded when `raw` is not JSON
  std::string content_type;
  std::string date;
  std::map<std::string, std::string> headers;  // lower-case names; the first of each
};

// Blocking calls over a fresh loopback connection each.
HttpReply Send(int port, const std::string& method, const std::string& target,
               const std::string& body);
// Any method with a body of `content_type` and extra header fields; redirects are not followed.
HttpReply SendWith(int port, const std::string& method, const std::string& target,
                   const std::string& body, const std::string& content_type,
                   const std::vector<std::pair<std::string, std::string>>& headers);
// POST `body` to an endpoint ("verifyPassword", "token", ...) with "?key=<key>".
HttpReply CallEndpoint(int port, const std::string& endpoint, const nlohmann::json& body,
                       const std::string& key = "test-key");
// The error message of a service error reply, or "" when there is none.
std::string ErrorMessage(const HttpReply& reply);
// Payload of an unsigned JWT, or null.
nlohmann::json JwtClaims(const std::string& token);

// A folder removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::emulator::testing
