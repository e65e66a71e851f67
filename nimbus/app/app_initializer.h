// AppInitializer: modules that want to hear about app creation and destruction.
#pragma once

#include <map>
#include <string>

namespace nimbus {

class App;

// A statically registered record. Construct one as a namespace-scope object to register
// the module (a second record for the same module is ignored with a warning).
class AppInitializer {
 public:
  using AppCreatedFunction = int (*)(App* app);
  using AppDestroyedFunction = void (*)(App* app);

  AppInitializer(const char* module, AppCreatedFunction created, AppDestroyedFunction destroyed,
                 bool enabled = false);

  // Enables or disables every registered initializer. Any thread.
  static void SetEnabledAll(bool enabled);
  // Enables or disables one; false (with an error log) when the module is unknown.
  static bool SetEnabled(const char* module, bool enabled);

  // Clears *results, then calls each enabled initializer's created function in module-name
  // order, storing its result (0 for a missing function) under the module name.
  static void NotifyAppCreated(App* app, std::map<std::string, int>* results);
  // Calls each enabled initializer's destroyed function in module-name order.
  static void NotifyAppDestroyed(App* app);
};

}  // namespace nimbus
