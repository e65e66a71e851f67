// A request whose body is a FlatBuffers table written as JSON.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/idl.h"
#include "nimbus/log/check.h"
#include "nimbus/log/log.h"
#include "nimbus/rest/request.h"

namespace nimbus::rest {

// `FbsTable` is a generated table type and `FbsTableT` its unpacked (object API)
// type; the schema text handed to the constructor must declare the same table as
// its root type. Built and used on one thread.
template <typename FbsTable, typename FbsTableT = typename FbsTable::NativeTableType>
class RequestJson : public Request {
 public:
  // Parses the schema (a schema error is logged) and makes the request a
  // JSON POST. The application data starts with every field at its default.
  explicit RequestJson(const char* schema) : RequestJson(ParseSchema(schema)) {}

  // Same, over a parser already built from the schema with ParseSchema. The parser
  // is only read, so one may serve requests on any number of threads. A null
  // parser is a fatal check.
  explicit RequestJson(std::shared_ptr<const flatbuffers::Parser> parser)
      : parser_(std::move(parser)), application_data_(std::make_unique<FbsTableT>()) {
    NIMBUS_CHECK(parser_ != nullptr, "parser");
    set_method("POST");
    add_header("Content-Type", "application/json");
  }

  // A parser for request bodies: strict JSON output, unknown fields skipped. A
  // schema error is logged; the parser is returned all the same.
  static std::shared_ptr<const flatbuffers::Parser> ParseSchema(const char* schema) {
    flatbuffers::IDLOptions options;
    options.strict_json = true;
    options.skip_unexpected_fields_in_json = true;
    auto parser = std::make_shared<flatbuffers::Parser>(options);
    if (!parser->Parse(schema)) {
      LogError("parse_status");
      LogError("%s", parser->error_.c_str());
    }
    return parser;
  }

  // Writes the application data as the body: fields at their default and absent
  // fields are left out, two spaces of indentation per level, a final newline.
  // A generator failure is logged and leaves the body unchanged.
  virtual void UpdatePostFields() {
    if (parser_ == nullptr) return;
    flatbuffers::FlatBufferBuilder builder(1024);
    builder.Finish(FbsTable::Pack(builder, application_data_.get()));
    std::string json;
    if (flatbuffers::GenerateText(*parser_, builder.GetBufferPointer(), &json)) {
      set_post_fields(json.c_str());
    } else {
      LogError("generate_status");
    }
  }

  FbsTableT* application_data() { return application_data_.get(); }

 private:
  std::shared_ptr<const flatbuffers::Parser> parser_;
  std::unique_ptr<FbsTableT> application_data_;
};

}  // namespace nimbus::rest
