// A request whose body is a FlatBuffers table written as JSON.
#pragma once

#include <memory>
#include <string>

#include "flatbuffers/flatbuffers.h"
#include "flatbuffers/idl.h"
#include "nimbus/log/log.h"
#include "nimbus/rest/request.h"

namespace nimbus::rest {

// `FbsTable` is a generated table type and `FbsTableT` its unpacked (object API)
// type; the schema text handed to the constructor must declare the same table as
// its root type. Built and used on one thread.
template <typename FbsTable, typename FbsTableT = typename FbsTable::NativeTableType>
class RequestJson : public Request {
 public:
  // Parses the schema (an error is logged, then asserted) and makes the request a
  // JSON POST. The application data starts with every field at its default.
  explicit RequestJson(const char* schema) : application_data_(std::make_unique<FbsTableT>()) {
    flatbuffers::IDLOptions options;
    options.strict_json = true;
    options.skip_unexpected_fields_in_json = true;
    parser_ = std::make_unique<flatbuffers::Parser>(options);
    if (!parser_->Parse(schema)) {
      LogError("parse_status");
      LogAssert("%s", parser_->error_.c_str());
    }
    set_method("POST");
    add_header("Content-Type", "application/json");
  }

  // Writes the application data as the body: fields at their default and absent
  // fields are left out, two spaces of indentation per level, a final newline.
  // A generator failure is asserted and leaves the body unchanged.
  virtual void UpdatePostFields() {
    flatbuffers::FlatBufferBuilder builder(1024);
    builder.Finish(FbsTable::Pack(builder, application_data_.get()));
    std::string json;
    if (flatbuffers::GenerateText(*parser_, builder.GetBufferPointer(), &json)) {
      set_post_fields(json.c_str());
    } else {
      LogAssert("generate_status");
    }
  }

  FbsTableT* application_data() { return application_data_.get(); }

 private:
  std::unique_ptr<flatbuffers::Parser> parser_;
  std::unique_ptr<FbsTableT> application_data_;
};

}  // namespace nimbus::rest
