// A response whose JSON body is read into a FlatBuffers table.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/idl.h"
#include "nimbus/log/check.h"
#include "nimbus/log/log.h"
#include "nimbus/rest/parse_error.h"
#include "nimbus/rest/parser_pool.h"
#include "nimbus/rest/response.h"

namespace nimbus::rest {

// `FbsTable` is a generated table type and `FbsTableT` its unpacked type; the
// schema text must declare that table as its root type. Completion runs on the
// thread driving the transfer; read application_data() after Perform returns.
template <typename FbsTable, typename FbsTableT = typename FbsTable::NativeTableType>
class ResponseJson : public Response {
 public:
  static constexpr int kMaxVerifyDepth = 64;
  static constexpr int kMaxVerifyTables = 1000000;

  // Parses the schema (a schema error is logged; bodies then read as empty). JSON
  // fields the schema does not name are skipped.
  explicit ResponseJson(const char* schema) : application_data_(std::make_unique<FbsTableT>()) {
    parser_ = std::make_unique<flatbuffers::Parser>(ResponseOptions());
    if (!parser_->Parse(schema)) {
      LogError("parse_status");
      LogError("%s", parser_->error_.c_str());
    }
  }

  // Same, with parsers lent by `pool` (built from the schema with ResponseOptions)
  // instead of one of its own. A null pool is a fatal check.
  explicit ResponseJson(std::shared_ptr<ParserPool> pool)
      : pool_(std::move(pool)), application_data_(std::make_unique<FbsTableT>()) {
    NIMBUS_CHECK(pool_ != nullptr, "parser pool");
  }

  // The parser options of response bodies.
  static flatbuffers::IDLOptions ResponseOptions() {
    flatbuffers::IDLOptions options;
    options.skip_unexpected_fields_in_json = true;
    return options;
  }

  // Reads a non-empty body into the application data; an empty body, or one that
  // does not parse or verify (logged), leaves default data. Then completes.
  void MarkCompleted() override {
    std::unique_ptr<FbsTableT> parsed = ParseBody();
    body_parsed_ = parsed != nullptr;
    application_data_ = parsed != nullptr ? std::move(parsed) : std::make_unique<FbsTableT>();
    Response::MarkCompleted();
  }

  // Resets the application data to defaults and clears the completed flags.
  void MarkFailed() override {
    application_data_ = std::make_unique<FbsTableT>();
    body_parsed_ = false;
    Response::MarkFailed();
  }

  FbsTableT* application_data() { return application_data_.get(); }

  // Whether the application data came from the body: false for an empty body, one that
  // did not parse or verify, and a failed transfer. Defaults alone say nothing about
  // what the server sent, so callers needing a field check this first.
  bool body_parsed() const { return body_parsed_; }

 private:
  // The body's table, or null when there is no body or it does not parse or verify.
  std::unique_ptr<FbsTableT> ParseBody() {
    const std::string& text = body();
    if (text.empty()) return nullptr;
    if (pool_ == nullptr) return ParseWith(*parser_, text);
    std::unique_ptr<flatbuffers::Parser> parser = pool_->Acquire();
    if (parser == nullptr) return nullptr;
    std::unique_ptr<FbsTableT> data = ParseWith(*parser, text);
    // A parser left in a failed state is not handed back.
    if (data != nullptr) pool_->Release(std::move(parser));
    return data;
  }

  // The unpacked table, or null when the text does not parse or verify (logged).
  // The body is read as one JSON object only: schema text in it (declarations, a new
  // root type, includes naming local files) would otherwise be obeyed, and a pooled
  // parser would keep what it declared for the next body.
  static std::unique_ptr<FbsTableT> ParseWith(flatbuffers::Parser& parser,
                                              const std::string& text) {
    if (!parser.ParseJson(text.c_str())) {
      LogError("flatbuffers::Parser::Parse() failed: %s",
               DescribeParseError(parser, text).c_str());
      return nullptr;
    }
    const std::uint8_t* buffer = parser.builder_.GetBufferPointer();
    const std::size_t size = parser.builder_.GetSize();
    flatbuffers::Verifier verifier(buffer, size, kMaxVerifyDepth, kMaxVerifyTables);
    if (!HasValidRoot(buffer, size) || !verifier.VerifyBuffer<FbsTable>(nullptr)) {
      LogError("flatbuffers::Verifier::VerifyBuffer() failed");
      return nullptr;
    }
    return std::unique_ptr<FbsTableT>(flatbuffers::GetRoot<FbsTable>(buffer)->UnPack());
  }

  static bool HasValidRoot(const std::uint8_t* buffer, std::size_t size) {
    if (buffer == nullptr || size <= sizeof(flatbuffers::uoffset_t)) return false;
    const auto root = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(buffer);
    return root > 0 && root < size;
  }

  std::unique_ptr<flatbuffers::Parser> parser_;  // when built from a schema text
  std::shared_ptr<ParserPool> pool_;             // when built over a pool
  std::unique_ptr<FbsTableT> application_data_;
  bool body_parsed_ = false;
};

}  // namespace nimbus::rest
