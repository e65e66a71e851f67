// App: a named, process-wide Nimbus configuration, and the registry of all apps.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nimbus/app/app_options.h"
#include "nimbus/app/function_registry.h"

namespace nimbus {

namespace heartbeat {
class DateProviderImpl;
class HeartbeatController;
}  // namespace heartbeat

namespace rest {
class TransportFactory;
}  // namespace rest

// The default app's name.
inline constexpr char kDefaultAppName[] = "__NIMAPP_DEFAULT";

// An app is owned by whoever Create()d it (delete it to remove it from the registry).
// Static members may be called from any thread; they serialise on the app mutex.
class App {
 public:
  // Creates and registers the app `name` from options (missing app_id, api_key and
  // project_id are filled from the config files). Returns the new app, the existing app
  // of that name (the options are then ignored, with an error log), or null when the
  // options stay incomplete (nothing is registered). Logs a heartbeat for the new app.
  static App* Create(const AppOptions& options, const char* name);
  static App* Create(const AppOptions& options);  // the default app
  // The default app from the config files, or null when they do not load.
  static App* Create();

  // The default app or null (no lock taken).
  static App* GetInstance();
  // The app registered under name, or null.
  static App* GetInstance(const char* name);
  // Every app: named ones in byte-wise name order, the default app last.
  static std::vector<App*> GetApps();

  // Records a library version for the user agent.
  static void RegisterLibrary(const char* library, const char* version);
  // A copy of the current user agent.
  static std::string GetUserAgent();

  // Removes the app from the registry (dependent objects are cleaned up first), then
  // releases its heartbeat controller.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const char* name() const { return name_.c_str(); }
  const AppOptions& options() const { return options_; }
  // Shared so that a request using it may outlive the app; empty when none.
  std::shared_ptr<heartbeat::HeartbeatController> GetHeartbeatController() const;
  FunctionRegistry* function_registry();
  // Where the app's clients (its Auth) get their transports: the libcurl one unless set.
  // Set it before the clients are created, from the thread that creates them; the
  // factory must outlive them.
  rest::TransportFactory& transport_factory() const;
  void set_transport_factory(rest::TransportFactory& factory);
  // Results of the app initializers, by module name.
  const std::map<std::string, int>& init_results() const { return init_results_; }

 private:
  struct Internal;
  App(std::string name, AppOptions options);
  static bool AddApp(App* app);
  static void RemoveApp(App* app);

  std::string name_;
  AppOptions options_;
  std::map<std::string, int> init_results_;
  std::unique_ptr<Internal> internal_;
};

}  // namespace nimbus
