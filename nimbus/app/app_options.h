// AppOptions: the identifiers and keys of one app, and their loading from the config files.
#pragma once

#include <string>

namespace nimbus {

// Nine UTF-8 texts, empty by default, copied by value. Not thread-safe (a value type);
// the static loaders may be called from any thread.
class AppOptions {
 public:
  const std::string& package_name() const { return package_name_; }
  const std::string& api_key() const { return api_key_; }
  const std::string& app_id() const { return app_id_; }
  const std::string& database_url() const { return database_url_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::string& messaging_sender_id() const { return messaging_sender_id_; }
  const std::string& storage_bucket() const { return storage_bucket_; }
  const std::string& project_id() const { return project_id_; }

  void set_package_name(std::string v) { package_name_ = std::move(v); }
  void set_api_key(std::string v) { api_key_ = std::move(v); }
  void set_app_id(std::string v) { app_id_ = std::move(v); }
  void set_database_url(std::string v) { database_url_ = std::move(v); }
  void set_tracking_id(std::string v) { tracking_id_ = std::move(v); }
  void set_messaging_sender_id(std::string v) { messaging_sender_id_ = std::move(v); }
  void set_storage_bucket(std::string v) { storage_bucket_ = std::move(v); }
  void set_project_id(std::string v) { project_id_ = std::move(v); }

  bool operator==(const AppOptions& other) const = default;

  // Parses config JSON text (NUL-terminated) into *options, or into a new AppOptions when
  // options is null (the caller then owns the result). Returns the options, or null when
  // the text does not parse, fails verification, or lacks project_info or a client with a
  // package name (a new AppOptions is then freed). Logs every problem.
  static AppOptions* LoadFromJsonConfig(const char* config, AppOptions* options = nullptr);

  // Loads the first readable config file of "nimbus-services-desktop.json" and
  // "nimbus-services.json" in the config directory (the working directory by default).
  // Same ownership as LoadFromJsonConfig. Blocks on the file system.
  static AppOptions* LoadDefault(AppOptions* options);

  // Fills empty app_id, api_key and project_id from LoadDefault; true when all three are
  // then set (else an error is logged).
  bool PopulateRequiredWithDefaults();

  // Directory the config files are looked up in; "" (the default) is the working
  // directory. A "\\" is appended unless it ends in "\\" or "/". Not thread-safe with loads.
  static void SetConfigDirectory(const std::string& directory);

  // Largest config file read, in bytes.
  static constexpr long kMaxConfigFileSize = 512000;

 private:
  std::string package_name_;
  std::string api_key_;
  std::string app_id_;
  std::string reserved_;  // part of the record; never set or read here
  std::string database_url_;
  std::string tracking_id_;
  std::string messaging_sender_id_;
  std::string storage_bucket_;
  std::string project_id_;
};

}  // namespace nimbus
