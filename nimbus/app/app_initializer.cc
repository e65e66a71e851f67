// The process-wide initializer map, created by the first registration.
#include "nimbus/app/app_initializer.h"

#include <memory>
#include <mutex>
#include <vector>

#include "nimbus/log/log.h"

namespace nimbus {
namespace {

// Keeps a process-wide table of modules that want to hear when an app is created or destroyed.
// Constructing an AppInitializer adds a record, the setters flip its enabled flag, and the two
// notify calls run the functions of the records enabled at that moment. Each access to the table
// takes the registry mutex, but notification works on a copied list, so a module's function may
// itself register or toggle modules without deadlocking.
struct Record {
  std::string module;
  AppInitializer::AppCreatedFunction created;
  AppInitializer::AppDestroyedFunction destroyed;
  bool enabled;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Record> records;
};

Registry& GetRegistry() {
  static auto* registry = new Registry();  // static-init safe, used until process exit
  return *registry;
}

// Copies the enabled records so their functions run without the registry mutex.
std::vector<Record> EnabledRecords() {
  // A std::map iterates in key order, so the copied vector is already sorted by module name. A
  // module disabled after this copy is still called in the round that uses it.
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<Record> out;
  for (const auto& [name, record] : registry.records) {
    if (record.enabled) out.push_back(record);
  }
  return out;
}

}  // namespace

AppInitializer::AppInitializer(const char* module, AppCreatedFunction created,
                               AppDestroyedFunction destroyed, bool enabled) {
  // A null name has to be stopped here, since building the std::string map key from a null pointer
  // is undefined.
  if (module == nullptr) return;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // The first registration wins whole: a later record for the same module changes neither its
  // functions nor its enabled flag.
  if (registry.records.count(module) > 0) {
    LogWarning("%s is already registered for callbacks on app initialization,  ignoring.", module);
    return;
  }
  LogDebug("Registered app initializer %s (enabled: %d)", module, enabled ? 1 : 0);
  registry.records[module] = Record{module, created, destroyed, enabled};
}

// Touches only records present now; a module registered later starts with the flag given to its
// constructor.
void AppInitializer::SetEnabledAll(bool enabled) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  LogDebug("%s all app initializers", enabled ? "Enabling" : "Disabling");
  for (auto& [name, record] : registry.records) {
    LogDebug("%s %s", enabled ? "Enable" : "Disable", name.c_str());
    record.enabled = enabled;
  }
}

bool AppInitializer::SetEnabled(const char* module, bool enabled) {
  if (module == nullptr) return false;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.records.find(module);
  if (it == registry.records.end()) {
    LogError("App initializer %s not found, failed to enable.", module);
    return false;
  }
  LogDebug("%s app initializer %s", enabled ? "Enabling" : "Disabling", module);
  it->second.enabled = enabled;
  return true;
}

void AppInitializer::NotifyAppCreated(App* app, std::map<std::string, int>* results) {
  // Cleared first, so results of modules that are no longer enabled don't linger from an earlier
  // call.
  results->clear();
  for (const Record& record : EnabledRecords()) {
    (*results)[record.module] = record.created != nullptr ? record.created(app) : 0;
  }
}

void AppInitializer::NotifyAppDestroyed(App* app) {
  for (const Record& record : EnabledRecords()) {
    if (record.destroyed != nullptr) record.destroyed(app);
  }
}

}  // namespace nimbus
