// App creation, the name registry (AddApp / RemoveApp) and per-app state.
#include "nimbus/app/app.h"

#include <atomic>
#include <cstdint>

#include "nimbus/app/app_initializer.h"
#include "nimbus/app/cleanup_notifier.h"
#include "nimbus/app/library_version_registry.h"
#include "nimbus/heartbeat/date_provider.h"
#include "nimbus/heartbeat/heartbeat_controller.h"
#include "nimbus/log/log.h"
#include "nimbus/log/logger.h"
#include "nimbus/rest/transport_curl.h"
#include "nimbus/sched/callback.h"
#include "nimbus/sched/semaphore.h"

namespace nimbus {

// Creates apps, keeps them in a map by name and takes them out again when they are destroyed.
// Create() completes the options, registers the app through AddApp() and then gives it a heartbeat
// controller; the destructor undoes this through RemoveApp(). The map, the default-app pointer and
// the callback and library-version setup are shared by the whole process and change under
// AppMutex(). That mutex must be recursive, because Create() holds it while calling functions that
// lock it again.
struct App::Internal {
  FunctionRegistry function_registry;
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_controller;
  // Shared with the controller, which may outlive the app.
  std::shared_ptr<heartbeat::DateProviderImpl> date_provider =
      std::make_shared<heartbeat::DateProviderImpl>();
  // Not owned. The product's default; choosing it starts nothing of libcurl.
  rest::TransportFactory* transport_factory = &rest::CurlTransportFactory();
};

namespace {

constexpr char kSdkVersionText[] = "Nimbus C++ 12.7.0";

struct AppRegistryEntry {
  App* app = nullptr;  // not owned
  std::unique_ptr<CleanupNotifier> notifier;
  // Shared with the app's heartbeat controller, which may outlive the entry.
  std::shared_ptr<Logger> logger;
};

using AppMap = std::map<std::string, AppRegistryEntry>;

// Guarded by AppMutex(); allocated with the first app, freed with the last.
std::unique_ptr<AppMap>& Apps() {
  // The holder is never deleted, so an app destroyed during static destruction can still reach it;
  // only the map inside comes and goes.
  static auto* apps = new std::unique_ptr<AppMap>();  // used until process exit
  return *apps;
}

// Written under AppMutex(); read without it by GetInstance().
std::atomic<App*> g_default_app{nullptr};

// Cuts a pointer down to what %08x prints: 0x00007FF612345678 is logged as 0x12345678. Two objects
// can share a value, so it is fit for logs only.
unsigned AddressLow32(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFFFFFFu);
}

}  // namespace

App::App(std::string name, AppOptions options)
    : name_(std::move(name)), options_(std::move(options)), internal_(std::make_unique<Internal>()) {}

App::~App() {
  // Must come first: cleanup and the initializers' destroyed functions run inside this call and
  // receive an app whose members still exist.
  RemoveApp(this);
  internal_->heartbeat_controller.reset();
}

App* App::Create(const AppOptions& options) { return Create(options, kDefaultAppName); }

App* App::Create() {
  AppOptions options;
  if (AppOptions::LoadDefault(&options) == nullptr) return nullptr;
  return Create(options);
}

App* App::Create(const AppOptions& options, const char* name) {
  if (name == nullptr) return nullptr;
  // Held until return, so two threads creating the same name cannot both miss the lookup and
  // register twice.
  MutexLock lock(AppMutex());
  if (App* existing = GetInstance(name)) {
    LogError("App %s already created, options will not be applied.", name);
    return existing;
  }
  LogDebug("Creating Nimbus App %s for %s", name, kSdkVersionText);
  LogDebug("Validating semaphore creation.");
  { Semaphore check(0); }

  // Defaults go into a copy, leaving the caller's options unchanged. Failing here needs no
  // cleanup, since no app exists yet.
  AppOptions completed = options;
  if (!completed.PopulateRequiredWithDefaults()) return nullptr;
  LibraryVersionRegistry::RegisterDefaultLibraries();

  // The constructor is private, so std::make_unique cannot call it. If AddApp() refuses, the
  // unique_ptr destroys the app, and RemoveApp() then leaves the entry of the other app alone.
  std::unique_ptr<App> app(new App(name, std::move(completed)));
  if (!AddApp(app.get())) return nullptr;

  std::shared_ptr<Logger> logger = (*Apps())[app->name_].logger;
  // The first argument joins package and app name: package "com.example" with app "work" gives
  // "com.example.work", which keeps apps of one package apart.
  auto controller = std::make_shared<heartbeat::HeartbeatController>(
      app->options_.package_name() + "." + app->name_, logger, app->internal_->date_provider);
  app->internal_->heartbeat_controller = controller;
  controller->LogHeartbeat();
  return app.release();  // the caller owns the app
}

bool App::AddApp(App* app) {
  MutexLock lock(AppMutex());
  std::unique_ptr<AppMap>& apps = Apps();
  if (apps != nullptr) {
    auto it = apps->find(app->name_);
    // An entry whose app is null does not block the name; it is overwritten below.
    if (it != apps->end() && it->second.app != nullptr) {
      LogMisuse("!existing_app");
      return false;
    }
  }
  if (app->name_ == kDefaultAppName) g_default_app.store(app);

  AppRegistryEntry entry;
  entry.app = app;
  entry.notifier = std::make_unique<CleanupNotifier>();
  entry.notifier->RegisterOwner(app);
  entry.logger = std::make_shared<Logger>(&SystemLogger::Get(), kLogLevelVerbose);
  if (apps == nullptr) apps = std::make_unique<AppMap>();
  (*apps)[app->name_] = std::move(entry);

  const AppOptions& o = app->options_;
  LogDebug("Added app name=%s: options, api_key=%s, app_id=%s, database_url=%s, "
           "messaging_sender_id=%s, storage_bucket=%s, project_id=%s (0x%08x)",
           app->name_.c_str(), o.api_key().c_str(), o.app_id().c_str(), o.database_url().c_str(),
           o.messaging_sender_id().c_str(), o.storage_bucket().c_str(), o.project_id().c_str(),
           AddressLow32(app));
  // Each registration initializes once, and RemoveApp() calls Terminate once when it takes that
  // app out.
  callback::Initialize();
  // Runs after the map insertion, so a created function can find the app by name. The heartbeat
  // controller is not set yet at this point.
  AppInitializer::NotifyAppCreated(app, &app->init_results_);
  return true;
}

void App::RemoveApp(App* app) {
  MutexLock lock(AppMutex());
  std::unique_ptr<AppMap>& apps = Apps();
  if (apps == nullptr) return;
  auto it = apps->find(app->name_);
  // The pointer is checked as well as the name: an app that never got registered must not remove
  // another one holding its name.
  if (it == apps->end() || it->second.app != app) {
    callback::Terminate(false);
    return;
  }
  LogDebug("Deleting app %s (0x%08x)", app->name_.c_str(), AddressLow32(app));
  // Cleanup and the destroyed functions run while the app is still registered. The entry owns the
  // notifier, so it can be erased only afterwards.
  it->second.notifier->CleanupAll();
  AppInitializer::NotifyAppDestroyed(app);
  apps->erase(it);
  if (g_default_app.load() == app) g_default_app.store(nullptr);
  // Removing the last app returns the registry to its initial null state, which the other
  // functions test for. Library versions go too; Create() registers the default ones again for the
  // next app.
  if (apps->empty()) {
    apps.reset();
    callback::Terminate(true);
    LibraryVersionRegistry::Destroy();
  } else {
    callback::Terminate(false);
  }
}

App* App::GetInstance() { return g_default_app.load(); }

App* App::GetInstance(const char* name) {
  if (name == nullptr) return nullptr;
  MutexLock lock(AppMutex());
  const std::unique_ptr<AppMap>& apps = Apps();
  if (apps == nullptr) return nullptr;
  auto it = apps->find(name);
  return it == apps->end() ? nullptr : it->second.app;
}

std::vector<App*> App::GetApps() {
  MutexLock lock(AppMutex());
  std::vector<App*> out;
  const std::unique_ptr<AppMap>& apps = Apps();
  if (apps == nullptr) return out;
  App* default_app = nullptr;
  // The map iterates in name order and the default app is held back: with "b", the default and "a"
  // registered, the result is "a", "b", default. The pointers are not owned and stay usable only
  // while their apps live.
  for (const auto& [name, entry] : *apps) {
    if (entry.app == nullptr) continue;
    if (name == kDefaultAppName) {
      default_app = entry.app;
    } else {
      out.push_back(entry.app);
    }
  }
  if (default_app != nullptr) out.push_back(default_app);
  return out;
}

void App::RegisterLibrary(const char* library, const char* version) {
  LibraryVersionRegistry::RegisterLibrary(library, version);
}

std::string App::GetUserAgent() { return LibraryVersionRegistry::GetUserAgent(); }

rest::TransportFactory& App::transport_factory() const { return *internal_->transport_factory; }

void App::set_transport_factory(rest::TransportFactory& factory) {
  internal_->transport_factory = &factory;
}

std::shared_ptr<heartbeat::HeartbeatController> App::GetHeartbeatController() const {
  // Returns another shared reference, so the caller's controller survives the app's destructor
  // resetting this one.
  return internal_->heartbeat_controller;
}

FunctionRegistry* App::function_registry() { return &internal_->function_registry; }

}  // namespace nimbus
