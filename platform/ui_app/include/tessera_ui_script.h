// UI application stand-in: the scripted UI side the engine runs from its entry-point arguments.
//
// Once installed, when the entry-point arguments hold "--script <path>" (or
// "--script=<path>"), the UI side reads that script when the view controller starts, runs
// it after the first frame (one step per message on the platform thread), prints a
// transcript to standard output and closes the top-level window at its end. The format:
// platform/ui_app/README.md.
#pragma once

#include <optional>

namespace tessera_driver {

inline constexpr int kScriptPassed = 0;     // every step passed up to the end or `close`
inline constexpr int kScriptFailed = 1;     // a step failed, or the window closed before the end
inline constexpr int kScriptUnusable = 2;   // no path, not a readable regular file, no steps, or a
                                            // parse error (line given)

// Installs the scripted UI side as the engine's UI application (InstallUiApplication) for
// every view controller started afterwards. Any thread; again is harmless.
void InstallScriptedUi();

// The outcome of the last script the arguments named: kScriptFailed from the moment it is
// named until it ends; nothing when no script was named. Any thread.
std::optional<int> ScriptResult();

}  // namespace tessera_driver
