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

inline constexpr int kScriptPassed = 0;     // every step passed up to the end or `close`
inline constexpr int kScriptFailed = 1;     // a step failed, or the window closed before the end
inline constexpr int kScriptUnusable = 2;   // no path, not a readable regular file, no steps, or a
                                            // parse error (line given)

// The outcome of the last script the arguments named: kScriptFailed from the moment it is
// named until it ends; nothing when no script was named. Any thread.
TESSERA_EXPORT std::optional<int> ScriptResult();

}  // namespace tessera_driver
