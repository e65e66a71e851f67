// The heartbeat record and its FlatBuffers file under the local application-data folder.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nimbus/log/logger.h"

namespace nimbus::heartbeat {

// What the file holds.
struct StoredHeartbeats {
  // The last date a heartbeat was logged ("" if none).
  std::string last_logged_date;
  // User agent -> dates, oldest first.
  std::map<std::string, std::vector<std::string>> heartbeats;

  bool operator==(const StoredHeartbeats& other) const = default;
};

// Reads and writes one heartbeat file. Not thread-safe: its controller uses it from one
// worker thread. Errors are logged through the logger at error level.
class HeartbeatStorageDesktop {
 public:
  // Largest file read, in bytes.
  static constexpr long kMaxFileSize = 512000;

  // The file is "<AppDataDir("nimbus-heartbeat")>/heartbeats-<sanitised identity>"; it is
  // created when missing (never truncated). Without a data folder the storage has no file
  // and every read and write fails. Blocks on the file system.
  HeartbeatStorageDesktop(const std::string& identity, std::shared_ptr<const LoggerBase> logger);

  // Fills *out from the file; an empty, short or corrupt file gives an empty record.
  // False when the file cannot be opened, its size is unknown, or it is too large.
  bool ReadHeartbeats(StoredHeartbeats* out) const;
  // Replaces the file's contents through a temporary file beside it, renamed over the
  // file once complete: a failed or interrupted write keeps the previous contents. False
  // on failure.
  bool WriteHeartbeats(const StoredHeartbeats& heartbeats) const;

  // The identity with / \ ? % * : | " < > . , ; = removed.
  static std::string SanitizeIdentity(const std::string& identity);
  // The file path (UTF-8); empty without a data folder.
  const std::string& path() const { return path_utf8_; }

 private:
  std::wstring path_;
  std::string path_utf8_;
  std::wstring temporary_path_;  // empty without a file
  std::string temporary_path_utf8_;
  std::shared_ptr<const LoggerBase> logger_;
};

}  // namespace nimbus::heartbeat
