// Library versions and the user agent, under the app mutex.
#include "nimbus/app/library_version_registry.h"

#include <memory>

#include "nimbus/log/log.h"

namespace nimbus {
namespace {

// Keeps library versions in a lazily created singleton and derives the user agent text from them.
// The public calls hold the recursive AppMutex while they use the slot, and RegisterLibrary
// rebuilds the text when a version changes. Destroy empties the slot, and the next use starts
// afresh.
std::unique_ptr<LibraryVersionRegistry>& Slot() {
  static auto* slot = new std::unique_ptr<LibraryVersionRegistry>();  // outlives static dtors
  return *slot;
}

}  // namespace

Mutex& AppMutex() {
  static Mutex* mutex = new Mutex(Mutex::kModeRecursive);  // used until process exit
  return *mutex;
}

LibraryVersionRegistry& LibraryVersionRegistry::Instance() {
  std::unique_ptr<LibraryVersionRegistry>& slot = Slot();
  // The check and the creation have no lock of their own, hence the need to hold the app mutex.
  if (slot == nullptr) slot.reset(new LibraryVersionRegistry());
  return *slot;
}

void LibraryVersionRegistry::RegisterLibrary(const char* library, const char* version) {
  if (library == nullptr || version == nullptr) return;
  MutexLock lock(AppMutex());
  LibraryVersionRegistry& registry = Instance();
  bool changed = true;
  auto it = registry.versions_.find(library);
  // An empty stored version counts as not set, so replacing it brings no warning.
  if (it != registry.versions_.end() && !it->second.empty()) {
    changed = it->second != version;
    if (changed) {
      LogWarning("Library %s is already registered with version %s. This will be overridden "
                 "with version %s.",
                 library, it->second.c_str(), version);
    }
  }
  registry.versions_[library] = version;
  if (changed) registry.Rebuild();
}

void LibraryVersionRegistry::RegisterDefaultLibraries() {
  MutexLock lock(AppMutex());
  // The flag lives in the registry, so Destroy resets it too. RegisterLibrary locks the app mutex
  // again, which works because it is recursive.
  if (Instance().default_libraries_registered_) return;
  RegisterLibrary("nimbus-cpp", "12.7.0");
  RegisterLibrary("nimbus-cpp-os", "windows");
  RegisterLibrary("nimbus-cpp-arch", "x86_64");
  RegisterLibrary("nimbus-cpp-stl", "MD");
  RegisterLibrary("nimbus-cpp-buildsrc", "github_action_built");
  Instance().default_libraries_registered_ = true;
}

std::string LibraryVersionRegistry::GetUserAgent() {
  MutexLock lock(AppMutex());
  return Instance().user_agent_;
}

void LibraryVersionRegistry::Destroy() {
  MutexLock lock(AppMutex());
  Slot().reset();
}

void LibraryVersionRegistry::Rebuild() {
  user_agent_.clear();
  // Versions {"a": "1", "b": "2"} give "a/1 b/2 ", and the trailing space is then removed.
  for (const auto& [name, version] : versions_) {
    user_agent_ += name + "/" + version + " ";
  }
  if (!user_agent_.empty()) user_agent_.pop_back();
}

}  // namespace nimbus
