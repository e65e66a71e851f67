// A response whose JSON body is read into a FlatBuffers table.
#pragma once

#include <cstdint>
#include <memory>

#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/idl.h"
#include "nimbus/log/log.h"
#include "nimbus/rest/response.h"

namespace nimbus::rest {

// `FbsTable` is a generated table type and `FbsTableT` its unpacked type; the
// schema text must declare that table as its root type. Completion runs on the
// transport's background thread; read application_data() after Perform returns.
template <typename FbsTable, typename FbsTableT = typename FbsTable::NativeTableType>
class ResponseJson : public Response {
 public:
  static constexpr int kMaxVerifyDepth = 64;
  static constexpr int kMaxVerifyTables = 1000000;

  // Parses the schema (an error is logged, then asserted). JSON fields the schema
  // does not name are skipped.
  explicit ResponseJson(const char* schema) : application_data_(std::make_unique<FbsTableT>()) {
    flatbuffers::IDLOptions options;
    options.skip_unexpected_fields_in_json = true;
    parser_ = std::make_unique<flatbuffers::Parser>(options);
    if (!parser_->Parse(schema)) {
      LogError("parse_status");
      LogAssert("%s", parser_->error_.c_str());
    }
  }

  // Reads a non-empty body into the application data; an empty body, or one that
  // does not parse or verify (logged), leaves default data. Then completes.
  void MarkCompleted() override {
    application_data_ = ParseBody();
    Response::MarkCompleted();
  }

  // Resets the application data to defaults and clears the completed flags.
  void MarkFailed() override {
    application_data_ = std::make_unique<FbsTableT>();
    Response::MarkFailed();
  }

  FbsTableT* application_data() { return application_data_.get(); }

 private:
  std::unique_ptr<FbsTableT> ParseBody() {
    const std::string& text = body();
    if (text.empty()) return std::make_unique<FbsTableT>();
    if (!parser_->Parse(text.c_str())) {
      LogError("flatbuffers::Parser::Parse() failed: %s", parser_->error_.c_str());
      return std::make_unique<FbsTableT>();
    }
    const std::uint8_t* buffer = parser_->builder_.GetBufferPointer();
    const std::size_t size = parser_->builder_.GetSize();
    flatbuffers::Verifier verifier(buffer, size, kMaxVerifyDepth, kMaxVerifyTables);
    if (!HasValidRoot(buffer, size) || !verifier.VerifyBuffer<FbsTable>(nullptr)) {
      LogError("flatbuffers::Verifier::VerifyBuffer() failed");
      return std::make_unique<FbsTableT>();
    }
    return std::unique_ptr<FbsTableT>(flatbuffers::GetRoot<FbsTable>(buffer)->UnPack());
  }

  static bool HasValidRoot(const std::uint8_t* buffer, std::size_t size) {
    if (buffer == nullptr || size <= sizeof(flatbuffers::uoffset_t)) return false;
    const auto root = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(buffer);
    return root > 0 && root < size;
  }

  std::unique_ptr<flatbuffers::Parser> parser_;
  std::unique_ptr<FbsTableT> application_data_;
};

}  // namespace nimbus::rest
