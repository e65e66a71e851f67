// Fuzz target: an identity-service answer body, as the transport hands it over, read
// into the response table, mapped to an error code, and every read field derived.
// The pooled (reused) parsers must read each body exactly as a fresh parser does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "nimbus/auth/rpc/email_link_signin.h"
#include "nimbus/auth/rpc/get_account_info.h"
#include "nimbus/auth/rpc/reset_password.h"
#include "nimbus/auth/rpc/schemas.h"
#include "nimbus/auth/rpc/secure_token.h"
#include "nimbus/auth/rpc/verify_assertion.h"
#include "nimbus/log/log.h"

namespace {

void DiscardLog(nimbus::LogLevel, const char*, void*) {}

template <typename T>
void Consume(const T& value) {
  volatile std::size_t sink = sizeof(value);
  (void)sink;
}

template <typename ResponseType>
bool Complete(ResponseType& response, int status, const char* body, std::size_t size) {
  response.set_status(status);
  if (!response.ProcessBody(body, size)) return false;
  response.MarkCompleted();
  return true;
}

using Reader = nimbus::rest::ResponseJson<nimbus::auth::fbs::Response>;

constexpr int kReadsBetweenRebuilds = 256;

// The response schema in binary form, parsed from its text once: a parser built
// from it costs a fraction of parsing the text.
const std::string& BinarySchema() {
  static const std::string binary = [] {
    flatbuffers::Parser parser(Reader::ResponseOptions());
    if (!parser.Parse(nimbus::auth::kResponseSchema)) std::abort();
    parser.Serialize();
    return std::string(reinterpret_cast<const char*>(parser.builder_.GetBufferPointer()),
                       parser.builder_.GetSize());
  }();
  return binary;
}

// What a parser that never went through the pool reads from `body`, checked as
// responses check it: the table, or none when the body is empty, does not parse or
// does not verify (a response then holds defaults). A JSON read starts from a clear builder and lexer, so this
// parser is kept across bodies, failed ones too, unlike the pool's; what a failed read
// leaves behind only costs memory, so it is rebuilt every so many reads.
std::optional<nimbus::auth::fbs::ResponseT> ReferenceRead(const std::string& body) {
  static std::unique_ptr<flatbuffers::Parser> parser;
  static int reads = 0;
  if (body.empty()) return std::nullopt;
  if (parser == nullptr || ++reads > kReadsBetweenRebuilds) {
    parser = std::make_unique<flatbuffers::Parser>(Reader::ResponseOptions());
    const std::string& schema = BinarySchema();
    if (!parser->Deserialize(reinterpret_cast<const std::uint8_t*>(schema.data()),
                             schema.size())) {
      std::abort();
    }
    reads = 0;
  }
  if (!parser->ParseJson(body.c_str())) return std::nullopt;
  flatbuffers::Verifier verifier(parser->builder_.GetBufferPointer(), parser->builder_.GetSize(),
                                 Reader::kMaxVerifyDepth, Reader::kMaxVerifyTables);
  if (!nimbus::auth::fbs::VerifyResponseBuffer(verifier)) return std::nullopt;
  nimbus::auth::fbs::ResponseT table;
  nimbus::auth::fbs::GetResponse(parser->builder_.GetBufferPointer())->UnPackTo(&table);
  return table;
}

std::string Packed(const nimbus::auth::fbs::ResponseT& table) {
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(nimbus::auth::fbs::Response::Pack(builder, &table));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    nimbus::LogSetCallback(DiscardLog, nullptr);
    return true;
  }();
  (void)quiet;
  const char* body = reinterpret_cast<const char*>(data);
  // The first byte picks the status so both the success and error paths run.
  const int status = size > 0 && (data[0] & 1) ? 400 : 200;

  nimbus::auth::GetAccountInfoResponse account;
  if (!Complete(account, status, body, size)) return 0;  // over the transport's cap
  Consume(account.error_code());
  Consume(account.local_id().size() + account.email().size() + account.last_login_at());
  Consume(account.provider_user_infos());
  Consume(nimbus::auth::ExpirationTime(account.fetch_time(), account.table().expiresIn));
  // Two failed reads agree (both leave defaults) without packing anything; otherwise
  // the tables must pack to the same bytes, a failed read's defaults included.
  const std::optional<nimbus::auth::fbs::ResponseT> reference = ReferenceRead(account.body());
  if ((reference.has_value() || account.body_parsed()) &&
      Packed(reference.value_or(nimbus::auth::fbs::ResponseT())) != Packed(account.table())) {
    std::abort();
  }
  // A body that does not parse leaves every response with defaults, the same for any
  // such body; the other readers then learn nothing new, and each would only rebuild
  // the parser the failed parse cost the pool.
  if (!account.body_parsed()) return 0;

  nimbus::auth::SecureTokenResponse token;
  Complete(token, status, body, size);
  Consume(token.error_code());
  Consume(token.expiration_time());

  nimbus::auth::VerifyAssertionResponse assertion;
  Complete(assertion, status, body, size);
  Consume(assertion.expiration_time());
  Consume(assertion.need_confirmation());

  nimbus::auth::ResetPasswordResponse code;
  Complete(code, status, body, size);
  Consume(code.email().size() + code.request_type().size() + code.new_email().size());

  nimbus::auth::EmailLinkSigninResponse link;
  Complete(link, status, body, size);
  Consume(link.expiration_time());
  Consume(link.is_new_user());
  return 0;
}
