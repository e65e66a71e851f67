// Export marker for the bridges' C registration entry points.
#ifndef BRIDGES_COMMON_PLUGIN_EXPORT_H_
#define BRIDGES_COMMON_PLUGIN_EXPORT_H_

#if defined(_WIN32)
#define NIMBUS_PLUGIN_EXPORT __declspec(dllexport)
#else
#define NIMBUS_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#endif  // BRIDGES_COMMON_PLUGIN_EXPORT_H_
