// CoreInitializeResponse: one app as reported to the UI side.
#include "bridges/core/core_initialize_response.h"

#include <stdexcept>
#include <utility>

namespace nimbus_core_windows {

using tessera::CustomEncodableValue;
using tessera::EncodableList;
using tessera::EncodableValue;

// Converts one app's report to and from a four-position list: name, options, data collection flag,
// plugin constants. The options travel as a nested custom value, so the serializer in use must
// know CoreNimbusOptions as well.
CoreInitializeResponse::CoreInitializeResponse(std::string name, CoreNimbusOptions options,
                                               tessera::EncodableMap plugin_constants)
    : name_(std::move(name)), options_(std::move(options)), plugin_constants_(std::move(plugin_constants)) {}

EncodableList CoreInitializeResponse::ToEncodableList() const {
  return EncodableList{
      EncodableValue(name_),
      EncodableValue(CustomEncodableValue(options_)),
      data_collection_ ? EncodableValue(*data_collection_) : EncodableValue(),
      EncodableValue(plugin_constants_),
  };
}

CoreInitializeResponse CoreInitializeResponse::FromEncodableList(const EncodableList& list) {
  // Must come before any indexing, as list[3] is read first; extra positions in a longer list are
  // ignored.
  if (list.size() < kListSize) throw std::out_of_range("CoreInitializeResponse list too short");
  const auto& constants = list[3].Get<tessera::EncodableMap>();
  // If the nested options could not be decoded, this position holds a DecodeFailure, and the throw
  // here makes the whole response fail too.
  const auto& options = list[1].Get<CustomEncodableValue>().Get<CoreNimbusOptions>();
  CoreInitializeResponse response(list[0].Get<std::string>(), options, constants);
  if (!list[2].IsNull()) response.data_collection_ = list[2].Get<bool>();
  return response;
}

}  // namespace nimbus_core_windows
