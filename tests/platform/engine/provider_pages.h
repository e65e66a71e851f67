// Browser step tests: pages and replies as the identity emulator and the app's loopback
// listener send them.
#pragma once

#include <string>

namespace tessera_standin::testing {

inline std::string Http(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A provider page as the emulator serves it: one form per account, one for a new account, Cancel.
inline std::string ProviderPage(const std::string& action) {
  return "<!doctype html><html><head><style>form { margin: 1em }</style></head><body>\n"
         "<h1>Sign in with Example &amp; Co</h1>\n"
         "<form method=\"post\" action=\"" + action + "\">"
         "<input type=\"hidden\" name=\"sessionId\" value=\"s&#49;\"><input type=\"hidden\" name=\"action\" value=\"account\">"
         "<input type=\"hidden\" name=\"federatedId\" value=\"fed&lt;1&gt;\">"
         "<button type=\"submit\">Continue as ada@example.com</button></form>\n"
         "<form method=\"post\" action=\"" + action + "\">"
         "<input type=\"hidden\" name=\"sessionId\" value=\"s1\"><input type=\"hidden\" name=\"action\" value=\"new\">"
         "<label for=\"email\">E-mail</label> <input id=\"email\" name=\"email\" type=\"email\">"
         "<label for=\"displayName\">Display name</label> <input id=\"displayName\" name=\"displayName\">"
         "<label for=\"photoUrl\">Photo URL</label> <input id=\"photoUrl\" name=\"photoUrl\" type=\"url\">"
         "<button type=\"submit\">Continue</button></form>\n"
         "<form method=\"post\" action=\"" + action + "\">"
         "<input type=\"hidden\" name=\"sessionId\" value=\"s1\"><input type=\"hidden\" name=\"action\" value=\"cancel\">"
         "<button type=\"submit\">Cancel</button></form>\n</body></html>";
}

}  // namespace tessera_standin::testing
