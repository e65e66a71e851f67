// CoreNimbusOptions: an app's options as the UI side sends them (14 list positions).
#ifndef BRIDGES_CORE_CORE_NIMBUS_OPTIONS_H_
#define BRIDGES_CORE_CORE_NIMBUS_OPTIONS_H_

#include <array>
#include <optional>
#include <string>

#include "embedding/encodable_value.h"

namespace nimbus_core_windows {

class CoreNimbusOptions {
 public:
  static constexpr size_t kListSize = 14;

  CoreNimbusOptions(std::string api_key, std::string app_id, std::string messaging_sender_id,
                    std::string project_id);

  const std::string& api_key() const { return api_key_; }
  const std::string& app_id() const { return app_id_; }
  const std::string& messaging_sender_id() const { return messaging_sender_id_; }
  const std::string& project_id() const { return project_id_; }
  const std::optional<std::string>& database_url() const { return optional_[kDatabaseUrl]; }
  const std::optional<std::string>& storage_bucket() const { return optional_[kStorageBucket]; }
  const std::optional<std::string>& tracking_id() const { return optional_[kTrackingId]; }
  void set_database_url(std::optional<std::string> v) { optional_[kDatabaseUrl] = std::move(v); }
  void set_storage_bucket(std::optional<std::string> v) { optional_[kStorageBucket] = std::move(v); }
  void set_tracking_id(std::optional<std::string> v) { optional_[kTrackingId] = std::move(v); }

  // Positions 4 to 13 by list position; those this host does not use are carried as is.
  const std::optional<std::string>& optional_at(size_t position) const { return optional_[position - 4]; }

  tessera::EncodableList ToEncodableList() const;
  // Throws std::bad_variant_access for a wrong kind and std::out_of_range for a
  // list shorter than kListSize.
  static CoreNimbusOptions FromEncodableList(const tessera::EncodableList& list);

 private:
  enum : size_t { kDatabaseUrl = 5 - 4, kStorageBucket = 6 - 4, kTrackingId = 8 - 4 };

  std::string api_key_;
  std::string app_id_;
  std::string messaging_sender_id_;
  std::string project_id_;
  std::array<std::optional<std::string>, kListSize - 4> optional_;
};

}  // namespace nimbus_core_windows

#endif  // BRIDGES_CORE_CORE_NIMBUS_OPTIONS_H_
