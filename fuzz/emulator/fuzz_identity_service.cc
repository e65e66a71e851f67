// Fuzzes the identity emulator's request handler with a request line and a body,
// the way requests arrive after HTTP parsing (no sockets).
//
// Input: "[METHOD ]PATH\nBODY". In the body, @ID@ and @REFRESH@ become a live ID
// token and refresh token, @OOB@ the newest mailed code, @SESSION@ a provider
// sign-in session and @REDIRECT@ the redirect its page answered, so the checks
// behind token, code and session validation are reached too. Posts to the
// provider page go form-encoded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/identity_emulator/identity_service.h"

namespace {

using velmora::emulator::EmulatorOptions;
using velmora::emulator::IdentityService;
using velmora::emulator::ServiceReply;
using velmora::emulator::ServiceRequest;

constexpr int kRunsBetweenResets = 256;

struct State {
  std::unique_ptr<IdentityService> service;
  std::string id_token;
  std::string refresh_token;
  std::string session_id;
  std::string redirect;
  int runs = 0;
};

void Reset(State& state) {
  state.service = std::make_unique<IdentityService>(EmulatorOptions{});
  ServiceRequest request;
  request.path = "/identity.nimbus.example/identity/v3/relyingparty/signupNewUser";
  request.api_key = "fuzz";
  request.body = R"({"email":"seed@example.com","password":"secret1"})";
  const ServiceReply reply = state.service->Handle(request);
  const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
  state.id_token = body.value("idToken", "");
  state.refresh_token = body.value("refreshToken", "");
  request.path = "/identity.nimbus.example/identity/v3/relyingparty/getOobConfirmationCode";
  request.body = R"({"requestType":"EMAIL_SIGNIN","email":"seed@example.com",)"
                 R"("continueUrl":"https://app.example/","canHandleCodeInApp":true})";
  (void)state.service->Handle(request);
  request.path = "/identity.nimbus.example/identity/v3/relyingparty/createAuthUri";
  request.body = R"({"providerId":"idp.example","continueUri":"http://127.0.0.1:1/cb"})";
  state.session_id =
      nlohmann::json::parse(state.service->Handle(request).body, nullptr, false).value("sessionId", "");
  request.path = "/emulator/auth/provider";
  request.content_type = "application/x-www-form-urlencoded";
  request.body = "sessionId=" + state.session_id + "&action=new&email=seed%40example.com";
  const ServiceReply answered = state.service->Handle(request);
  state.redirect.clear();
  for (const auto& [name, value] : answered.headers) {
    if (name == "Location") state.redirect = value;
  }
  state.runs = 0;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State state;
  // Accounts, codes and faults accumulate; a fresh service keeps runs bounded.
  if (state.service == nullptr || ++state.runs > kRunsBetweenResets) Reset(state);

  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  std::string line = input.substr(0, newline);
  ServiceRequest request;
  const std::size_t space = line.find(' ');
  if (space != std::string::npos && line[0] != '/') {
    request.method = line.substr(0, space);
    line = line.substr(space + 1);
  }
  const std::size_t query = line.find("?key=");
  if (query != std::string::npos) {
    request.api_key = line.substr(query + 5);
    line.resize(query);
  } else {
    request.api_key = "fuzz";
  }
  if (const std::size_t mark = line.find('?'); mark != std::string::npos) {
    request.query = line.substr(mark + 1);
    ReplaceAll(request.query, "@SESSION@", state.session_id);
    line.resize(mark);
  }
  request.path = line;
  if (line == "/emulator/auth/provider") request.content_type = "application/x-www-form-urlencoded";
  request.body = newline == std::string::npos ? "" : input.substr(newline + 1);
  ReplaceAll(request.body, "@ID@", state.id_token);
  ReplaceAll(request.body, "@REFRESH@", state.refresh_token);
  ReplaceAll(request.body, "@SESSION@", state.session_id);
  ReplaceAll(request.body, "@REDIRECT@", state.redirect);
  if (request.body.find("@OOB@") != std::string::npos) {
    const std::vector<velmora::emulator::OobCode> codes = state.service->OobCodes();
    ReplaceAll(request.body, "@OOB@", codes.empty() ? "" : codes.back().code);
  }
  (void)state.service->Handle(request);
  return 0;
}
