// CoreNimbusOptions: an app's options as the UI side sends them.
#include "bridges/core/core_nimbus_options.h"

#include <stdexcept>
#include <utility>

namespace nimbus_core_windows {

using tessera::EncodableList;
using tessera::EncodableValue;

// Carries an app's options between named fields and a flat list of 14 positions: four required
// strings, then ten optional ones kept in an array. ToEncodableList and FromEncodableList must
// agree on this order, because the positions carry no names.
CoreNimbusOptions::CoreNimbusOptions(std::string api_key, std::string app_id,
                                     std::string messaging_sender_id, std::string project_id)
    : api_key_(std::move(api_key)),
      app_id_(std::move(app_id)),
      messaging_sender_id_(std::move(messaging_sender_id)),
      project_id_(std::move(project_id)) {}

EncodableList CoreNimbusOptions::ToEncodableList() const {
  EncodableList list;
  list.reserve(kListSize);
  list.emplace_back(api_key_);
  list.emplace_back(app_id_);
  list.emplace_back(messaging_sender_id_);
  list.emplace_back(project_id_);
  // An unset option is written as null rather than skipped, so that the ones after it keep their
  // positions.
  for (const auto& value : optional_) list.push_back(value ? EncodableValue(*value) : EncodableValue());
  return list;
}

CoreNimbusOptions CoreNimbusOptions::FromEncodableList(const EncodableList& list) {
  // The UI side may send fewer positions than we know; never read past the end.
  if (list.size() < kListSize) throw std::out_of_range("CoreNimbusOptions list too short");
  CoreNimbusOptions options(list[0].Get<std::string>(), list[1].Get<std::string>(),
                            list[2].Get<std::string>(), list[3].Get<std::string>());
  for (size_t i = 4; i < kListSize; ++i) {
    // Position 8, for example, lands in optional_[4], the kTrackingId slot. Null leaves the slot
    // unset, while an empty string counts as set.
    if (!list[i].IsNull()) options.optional_[i - 4] = list[i].Get<std::string>();
  }
  return options;
}

}  // namespace nimbus_core_windows
