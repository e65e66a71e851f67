// Heartbeat file location, FlatBuffers packing, bounded reads and verification.
#include "nimbus/heartbeat/heartbeat_storage_desktop.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "nimbus/heartbeat/heartbeat_file_generated.h"
#include "nimbus/util/app_data_dir.h"
#include "nimbus/util/utf.h"

namespace nimbus::heartbeat {
namespace {

// Stores the heartbeat record as a single FlatBuffers file that is read and replaced whole. The
// constructor settles the file's path and a temporary path beside it, and both stay fixed for the
// object's life. Reading checks the size, loads the bytes and verifies them before any field is
// used; content that fails verification reads as an empty record. Writing builds the buffer in
// memory, saves it to the temporary path and renames that over the real file.
constexpr char kDirectory[] = "nimbus-heartbeat";
constexpr char kRemovedCharacters[] = "/\\?%*:|\"<>.,;=";

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Open(const std::wstring& path, const wchar_t* mode) {
  // Without a data folder the paths stay empty, which makes each later open fail here.
  if (path.empty()) return File();
  return File(_wfopen(path.c_str(), mode));
}

std::filesystem::path FsPath(const std::string& utf8) {
  // The char8_t string makes the path read the bytes as UTF-8; a plain narrow string would be read
  // in the system code page on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A name of its own for this writer's temporary file, so two processes sharing
// the heartbeat file never write into one temporary file.
std::string TemporarySuffix() {
  std::random_device random;
  char suffix[32];
  // Five characters plus sixteen hex digits and the terminator take 22 of the 32 bytes.
  std::snprintf(suffix, sizeof(suffix), ".tmp-%08x%08x", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()));
  return suffix;
}

// Every failure returns before *out is touched.
bool Unpack(const std::vector<std::uint8_t>& data, StoredHeartbeats* out) {
  // The first four bytes hold the root table's offset, so a newly created, empty file stops here.
  if (data.size() <= 4) return false;
  const auto root = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(data.data());
  if (root == 0 || root >= data.size()) return false;
  // Bounds the check to a nesting depth of 64 and a million tables.
  flatbuffers::Verifier verifier(data.data(), data.size(), 64, 1000000);
  if (!fbs::VerifyHeartbeatFileBuffer(verifier)) return false;
  const fbs::HeartbeatFile* file = fbs::GetHeartbeatFile(data.data());
  // Verification accepts absent optional fields, which read as null, hence the null tests from
  // here on.
  if (file->last_logged_date() != nullptr) out->last_logged_date = file->last_logged_date()->str();
  if (file->heartbeats() != nullptr) {
    for (const fbs::UserAgentDates* entry : *file->heartbeats()) {
      if (entry == nullptr || entry->user_agent() == nullptr) continue;
      // Entries that repeat a user agent are merged into one list, and an agent without dates
      // still gets an empty one.
      std::vector<std::string>& dates = out->heartbeats[entry->user_agent()->str()];
      if (entry->dates() == nullptr) continue;
      for (const flatbuffers::String* date : *entry->dates()) {
        if (date != nullptr) dates.push_back(date->str());
      }
    }
  }
  return true;
}

}  // namespace

HeartbeatStorageDesktop::HeartbeatStorageDesktop(const std::string& identity,
                                                 std::shared_ptr<const LoggerBase> logger)
    : logger_(std::move(logger)) {
  std::string error;
  const std::string directory = AppDataDir(kDirectory, /*should_create=*/true, &error);
  if (!error.empty()) logger_->LogError("%s", error.c_str());
  if (directory.empty()) return;  // no file rather than one at the file-system root
  path_utf8_ = directory + "/heartbeats-" + SanitizeIdentity(identity);
  path_ = Utf8ToNative(path_utf8_, &error);
  if (path_.empty()) {
    logger_->LogError("%s", error.c_str());
    path_utf8_.clear();
    return;
  }
  // Append mode creates a missing file and leaves existing content alone; the handle closes at
  // once. A failure is only logged, and the path is kept for later attempts.
  if (Open(path_, L"ab") == nullptr) {
    logger_->LogError("Unable to open '%s'.", path_utf8_.c_str());
  }
  // Staying in the same folder keeps the rename on one volume. Each write by this object reuses
  // the name.
  temporary_path_utf8_ = path_utf8_ + TemporarySuffix();
  temporary_path_ = Utf8ToNative(temporary_path_utf8_, &error);
}

std::string HeartbeatStorageDesktop::SanitizeIdentity(const std::string& identity) {
  std::string out;
  for (char c : identity) {
    // strchr also matches the terminating zero, so the second test keeps a zero character instead
    // of dropping it.
    if (std::strchr(kRemovedCharacters, c) == nullptr || c == '\0') out.push_back(c);
  }
  return out;
}

bool HeartbeatStorageDesktop::ReadHeartbeats(StoredHeartbeats* out) const {
  *out = StoredHeartbeats();
  File file = Open(path_, L"rb");
  if (file == nullptr) {
    logger_->LogError("Unable to open '%s' for reading.", path_utf8_.c_str());
    return false;
  }
  long size = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    logger_->LogError("Failed to determine size of '%s'.", path_utf8_.c_str());
    return false;
  }
  // Checked before the buffer is allocated: 512000 bytes pass, 512001 do not.
  if (size > kMaxFileSize) {
    logger_->LogError("'%s' is too large to read.", path_utf8_.c_str());
    return false;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (size > 0 && std::fread(data.data(), 1, data.size(), file.get()) != data.size()) {
    data.clear();  // a short read counts as an empty record
  }
  StoredHeartbeats unpacked;
  // Corrupt content still returns true with an empty record, so the next write can replace the
  // file.
  if (Unpack(data, &unpacked)) *out = std::move(unpacked);
  return true;
}

bool HeartbeatStorageDesktop::WriteHeartbeats(const StoredHeartbeats& heartbeats) const {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<fbs::UserAgentDates>> entries;
  for (const auto& [agent, dates] : heartbeats.heartbeats) {
    // FlatBuffers forbids nesting, so the strings and vectors are finished as arguments before
    // their table begins.
    entries.push_back(fbs::CreateUserAgentDates(builder, builder.CreateString(agent),
                                                builder.CreateVectorOfStrings(dates)));
  }
  const auto root = fbs::CreateHeartbeatFile(
      builder, builder.CreateString(heartbeats.last_logged_date), builder.CreateVector(entries));
  builder.Finish(root);

  // Written beside the file and renamed over it, so a crash or a full disk
  // mid-write leaves the stored dates as they were.
  File file = Open(temporary_path_, L"wb");
  if (file == nullptr) {
    logger_->LogError("Unable to open '%s' for writing.", path_utf8_.c_str());
    return false;
  }
  const bool written =
      std::fwrite(builder.GetBufferPointer(), 1, builder.GetSize(), file.get()) == builder.GetSize();
  // Closing flushes buffered data, so a full disk may show up only here. release() prevents a
  // second close by the deleter, and the file must be closed before Windows can rename it.
  const bool closed = std::fclose(file.release()) == 0;
  std::error_code error;
  if (!written || !closed) {
    std::filesystem::remove(FsPath(temporary_path_utf8_), error);
    return false;
  }
  // The error_code overload reports failure without throwing; an existing target is replaced.
  std::filesystem::rename(FsPath(temporary_path_utf8_), FsPath(path_utf8_), error);
  if (error) {
    std::filesystem::remove(FsPath(temporary_path_utf8_), error);
    logger_->LogError("Unable to open '%s' for writing.", path_utf8_.c_str());
    return false;
  }
  return true;
}

}  // namespace nimbus::heartbeat
