// Opens an address in the user's default browser.
#pragma once

#include <string>

namespace nimbus::net {

// Hands `utf8_url` to the shell (ShellExecuteW "open") and returns at once; true when the shell
// accepted it (a result above 32). False for text that is not valid UTF-8 or empty. Initialises
// COM (apartment-threaded) around the call when the calling thread has none, as the shell asks.
// Checks nothing about the address: the caller decides what may be opened. Any thread; blocks
// while the shell starts the browser.
[[nodiscard]] bool OpenInSystemBrowser(const std::string& utf8_url);

}  // namespace nimbus::net
