// Plugin stand-ins: the record of registration calls, shared by the seven plugin libraries.
#pragma once

#include <string>
#include <vector>

#include "tessera_desktop.h"

namespace plugin_calls {

struct Registration {
  std::string function;  // the registration function's name
  TesseraDesktopPluginRegistrarRef registrar;
};

// Appends one call. Any thread.
TESSERA_EXPORT void Record(const char* function, TesseraDesktopPluginRegistrarRef registrar);
// Every call since the last Clear, oldest first. Any thread.
TESSERA_EXPORT std::vector<Registration> Registrations();
TESSERA_EXPORT void Clear();

}  // namespace plugin_calls
