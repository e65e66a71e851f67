// The plugin registrant: every plugin of the executable, registered in a fixed order.
#ifndef RUNNER_PLUGIN_REGISTRANT_H_
#define RUNNER_PLUGIN_REGISTRANT_H_

#include "embedding/plugin_registry.h"

// For each plugin in order, asks `registry` for the plugin's registrar and hands it to
// the plugin's registration function (a null registrar is passed on). Platform thread,
// once per engine.
void RegisterPlugins(tessera::PluginRegistry* registry);

#endif  // RUNNER_PLUGIN_REGISTRANT_H_
