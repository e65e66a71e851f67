// CoreInitializeResponse: one app as reported to the UI side (4 list positions).
#ifndef BRIDGES_CORE_CORE_INITIALIZE_RESPONSE_H_
#define BRIDGES_CORE_CORE_INITIALIZE_RESPONSE_H_

#include <optional>
#include <string>

#include "bridges/core/core_nimbus_options.h"
#include "embedding/encodable_value.h"

namespace nimbus_core_windows {

class CoreInitializeResponse {
 public:
  static constexpr size_t kListSize = 4;

  CoreInitializeResponse(std::string name, CoreNimbusOptions options, tessera::EncodableMap plugin_constants);

  const std::string& name() const { return name_; }
  const CoreNimbusOptions& options() const { return options_; }
  const std::optional<bool>& is_automatic_data_collection_enabled() const { return data_collection_; }
  void set_is_automatic_data_collection_enabled(std::optional<bool> v) { data_collection_ = v; }
  const tessera::EncodableMap& plugin_constants() const { return plugin_constants_; }

  tessera::EncodableList ToEncodableList() const;
  // Throws std::bad_variant_access for a wrong kind, std::bad_any_cast when
  // position 1 holds another class, std::out_of_range for a short list.
  static CoreInitializeResponse FromEncodableList(const tessera::EncodableList& list);

 private:
  std::string name_;
  CoreNimbusOptions options_;
  std::optional<bool> data_collection_;
  tessera::EncodableMap plugin_constants_;
};

}  // namespace nimbus_core_windows

#endif  // BRIDGES_CORE_CORE_INITIALIZE_RESPONSE_H_
