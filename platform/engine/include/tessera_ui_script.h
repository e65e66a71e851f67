// Engine stand-in: the outcome of the UI-side script the engine ran from its entry-point arguments.
//
// When the entry-point arguments hold "--script <path>" (or "--script=<path>"), the UI
// side reads that script when the view controller starts, runs it after the first frame
// (one step per message on the platform thread), prints a transcript to standard output
// and closes the top-level window at its end. The format: platform/engine/README.md.
#pragma once

#include <optional>

#include "tessera_desktop.h"

namespace tessera_driver {

inline constexpr int kScriptPassed = 0;
inline constexpr int kScriptFailed = 1;      // an expectation failed
inline constexpr int kScriptUnusable = 2;    // unreadable file or a parse error (line given)

// The last script's outcome; nothing when no script ran to its end. Any thread.
TESSERA_EXPORT std::optional<int> ScriptResult();

}  // namespace tessera_driver
