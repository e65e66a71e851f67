// Config-file loading: bounded read, FlatBuffers IDL parse with the embedded schema, verify.
#include "nimbus/app/app_options.h"

#include <windows.h>

#include <flatbuffers/idl.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "nimbus/app/nimbus_services_generated.h"
#include "nimbus/app/nimbus_services_schema.h"
#include "nimbus/log/check.h"
#include "nimbus/log/log.h"
#include "nimbus/util/utf.h"

namespace nimbus {
namespace {

// Fills AppOptions from a JSON config. LoadDefault() tries these names in order in the configured
// directory, LoadConfigFile() reads one file within a size limit, and LoadFromJsonConfig() parses
// the text against the built-in schema, verifies the resulting buffer and copies the fields out.
// PopulateRequiredWithDefaults() takes the same path when an app's required fields are missing.
// The directory is shared by the whole process and read on each LoadDefault(), so set it before
// creating apps that depend on it.
constexpr const char* kConfigFiles[] = {"nimbus-services-desktop.json", "nimbus-services.json"};

std::string& ConfigDirectory() {
  static auto* directory = new std::string();  // read until process exit
  return *directory;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// On failure *options may already hold some of the file's values, which is why LoadDefault()
// passes a scratch object.
bool LoadConfigFile(const std::string& path, AppOptions* options) {
  std::string error;
  const std::wstring native = Utf8ToNative(path, &error);
  if (!error.empty()) {
    LogError("Can't convert path '%s' to UTF-16: %s", path.c_str(), error.c_str());
    return false;
  }
  if (native.empty()) return false;
  std::unique_ptr<FILE, FileCloser> file(_wfopen(native.c_str(), L"rb"));
  if (file == nullptr) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  // ftell reports failure as -1. The limit is checked before the buffer is allocated, and a file
  // of exactly kMaxConfigFileSize bytes still passes.
  if (size < 0 || size > AppOptions::kMaxConfigFileSize) return false;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  // The extra zero byte ends the text, because the parser takes a C string: a 120-byte file gets a
  // 121-byte buffer. A zero byte inside the file ends the text early.
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  if (size > 0 && std::fread(buffer.data(), 1, static_cast<std::size_t>(size), file.get()) !=
                      static_cast<std::size_t>(size)) {
    return false;
  }
  return AppOptions::LoadFromJsonConfig(buffer.data(), options) != nullptr;
}

// An absent field leaves the option as it was, so a config overlays values already set; a field
// present but empty overwrites them.
void CopyIfPresent(const flatbuffers::String* value, AppOptions* options,
                   void (AppOptions::*setter)(std::string)) {
  if (value != nullptr) (options->*setter)(value->str());
}

}  // namespace

void AppOptions::SetConfigDirectory(const std::string& directory) {
  std::string& dir = ConfigDirectory();
  dir = directory;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
}

// Nothing is written to options until the buffer has passed verification. After that, a missing
// project or client still lets the other part be copied before null is returned. With null options
// the result is a new object that the caller owns.
AppOptions* AppOptions::LoadFromJsonConfig(const char* config, AppOptions* options) {
  if (config == nullptr) return nullptr;
  flatbuffers::IDLOptions idl_options;
  // Keys the schema does not declare are skipped instead of failing the parse.
  idl_options.skip_unexpected_fields_in_json = true;
  flatbuffers::Parser parser(idl_options);
  // The schema has to be parsed first, by the same parser, since it supplies the types the JSON is
  // read against.
  if (!parser.Parse(kNimbusServicesSchema)) {
    LogError("parse_schema_ok");
    // The schema is built in: failing to read it is a defect of this build.
    CheckFailed("Failed to load Nimbus resource schema: %s.", parser.error_.c_str());
  }
  if (!parser.Parse(config)) {
    LogError("Failed to parse Nimbus config: %s. Check the config string passed to "
             "App::CreateFromJsonConfig()",
             parser.error_.c_str());
    return nullptr;
  }
  // The buffer belongs to the parser, so data and every table read from it are valid only while
  // the parser lives; the setters receive string copies.
  const std::uint8_t* data = parser.builder_.GetBufferPointer();
  const std::size_t size = parser.builder_.GetSize();
  // The buffer starts with a 4-byte offset to the root table. The size test makes reading it
  // possible, and the offset must then land inside: in a 40-byte buffer, 0 and 40 are both
  // refused.
  bool intact = data != nullptr && size > 4;
  if (intact) {
    const auto root = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(data);
    intact = root > 0 && root < size;
  }
  if (intact) {
    // The last two arguments cap nesting depth at 64 and the number of tables at 1000000, which
    // bounds the verifier's work.
    flatbuffers::Verifier verifier(data, size, 64, 1000000);
    intact = fbs::VerifyNimbusServicesBuffer(verifier);
  }
  if (!intact) {
    LogError("Failed to parse Nimbus config: integrity check failed. Check the config string "
             "passed to App::CreateFromJsonConfig()");
    return nullptr;
  }

  std::unique_ptr<AppOptions> allocated;
  if (options == nullptr) {
    allocated = std::make_unique<AppOptions>();
    options = allocated.get();
  }
  // A flag instead of an early return, so that one load reports both a missing project and a
  // missing client.
  bool failed = false;
  const fbs::NimbusServices* services = fbs::GetNimbusServices(data);
  const fbs::ProjectInfo* project = services->project_info();
  if (project == nullptr) {
    LogError("'project_info' not found in Nimbus config.");
    failed = true;
  } else {
    CopyIfPresent(project->nimbus_url(), options, &AppOptions::set_database_url);
    CopyIfPresent(project->project_number(), options, &AppOptions::set_messaging_sender_id);
    CopyIfPresent(project->storage_bucket(), options, &AppOptions::set_storage_bucket);
    CopyIfPresent(project->project_id(), options, &AppOptions::set_project_id);
  }

  const fbs::Client* chosen = nullptr;
  if (services->client() != nullptr) {
    // The first client with a package name wins and later ones are ignored. These null checks also
    // cover the unchecked dereferences of chosen further down.
    for (const fbs::Client* client : *services->client()) {
      if (client != nullptr && client->client_info() != nullptr &&
          client->client_info()->native_client_info() != nullptr &&
          client->client_info()->native_client_info()->package_name() != nullptr) {
        chosen = client;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    LogError("'client' data (oauth client ID, API key etc.) not found in Nimbus config.");
    failed = true;
  } else {
    const fbs::ClientInfo* info = chosen->client_info();
    options->set_package_name(info->native_client_info()->package_name()->str());
    if (chosen->api_key() != nullptr) {
      // Takes the first entry that has a current_key. If none does, the API key keeps its earlier
      // value.
      for (const fbs::ApiKey* key : *chosen->api_key()) {
        if (key != nullptr && key->current_key() != nullptr) {
          options->set_api_key(key->current_key()->str());
          break;
        }
      }
    }
    CopyIfPresent(info->mobilesdk_app_id(), options, &AppOptions::set_app_id);
    const fbs::Services* client_services = chosen->services();
    if (client_services != nullptr && client_services->analytics_service() != nullptr &&
        client_services->analytics_service()->analytics_property() != nullptr) {
      CopyIfPresent(client_services->analytics_service()->analytics_property()->tracking_id(),
                    options, &AppOptions::set_tracking_id);
    }
  }

  // These point at the options' own strings after copying, so a value set before the load also
  // counts as present. An empty one only warns and does not fail the load.
  const std::pair<const char*, const std::string*> required[] = {
      {"Database URL", &options->database_url()}, {"Storage bucket", &options->storage_bucket()},
      {"Project ID", &options->project_id()},     {"API key", &options->api_key()},
      {"App ID", &options->app_id()}};
  for (const auto& [label, value] : required) {
    if (value->empty()) LogWarning("%s not set in the Nimbus config.", label);
  }
  if (failed) return nullptr;  // frees an options object allocated here
  allocated.release();         // the caller owns it now
  return options;
}

AppOptions* AppOptions::LoadDefault(AppOptions* options) {
  // The first file that loads wins and the two are never merged; the second is tried only if the
  // first fails.
  for (const char* name : kConfigFiles) {
    const std::string path = ConfigDirectory() + name;
    if (options != nullptr) {
      AppOptions attempt = *options;  // a failed parse must not leave half-filled fields
      if (LoadConfigFile(path, &attempt)) {
        *options = attempt;
        return options;
      }
    } else {
      auto fresh = std::make_unique<AppOptions>();
      if (LoadConfigFile(path, fresh.get())) return fresh.release();
    }
  }
  LogError("Unable to load Nimbus app options ([%s, %s] are missing or malformed)",
           kConfigFiles[0], kConfigFiles[1]);
  return nullptr;
}

bool AppOptions::PopulateRequiredWithDefaults() {
  // The files are read only when one of the three is empty, and only empty ones are filled: with
  // an app ID set and no API key, the key comes from the file and the ID stays. Other fields, such
  // as the database URL, are not taken over.
  if (app_id_.empty() || api_key_.empty() || project_id_.empty()) {
    AppOptions defaults;
    if (LoadDefault(&defaults) != nullptr) {
      if (app_id_.empty()) app_id_ = defaults.app_id_;
      if (api_key_.empty()) api_key_ = defaults.api_key_;
      if (project_id_.empty()) project_id_ = defaults.project_id_;
    } else {
      LogError("Failed to load default options when attempting to populate missing fields");
    }
  }
  // Checked again because a file can load without these values: one lacking an API key only logs a
  // warning there, and is turned down here.
  if (app_id_.empty() || api_key_.empty() || project_id_.empty()) {
    LogError("App ID, API key, and Project ID must be specified in App options.");
    return false;
  }
  return true;
}

}  // namespace nimbus
