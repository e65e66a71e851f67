// The per-application folder under the user's local application-data folder.
#pragma once

#include <string>

namespace nimbus {

// Returns the UTF-8 path "<local app data>/<app_name>", or empty text with *error set.
// app_name may hold several components separated by "/" (empty ones are skipped); it must
// not contain "\\", nor "." or ".." components (which would leave the base folder). With
// should_create each component directory is created in turn (an existing directory is
// fine). Blocks on the file system; any thread. error may be null.
std::string AppDataDir(const char* app_name, bool should_create, std::string* error);

}  // namespace nimbus
