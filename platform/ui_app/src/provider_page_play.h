// UI application stand-in: a person at the system browser, over HTTP: open the provider's page,
// submit a choice on it, follow the provider's redirect to the app's loopback page.
#pragma once

#include <chrono>
#include <string>

namespace tessera_standin {

struct BrowserChoice {
  enum class Kind { kNew, kAccount, kCancel };
  Kind kind = Kind::kCancel;
  std::string email;         // kNew, kAccount
  std::string display_name;  // kNew
  std::string photo_url;     // kNew
};

struct BrowserOutcome {
  bool ok = false;
  std::string report;  // what was done and what the loopback page says; or why it failed
};

// True for an http URL on this machine (127.0.0.0/8, [::1], localhost): the only pages the
// player fetches, since the address comes from a network reply.
bool IsLoopbackHttpUrl(const std::string& url);

// The URL without its query and fragment, for transcripts (a query may carry a session).
std::string UrlWithoutQuery(const std::string& url);

// GETs `url` (the provider's page), submits the one form whose submit button reads "Continue"
// (kNew: with the fields labelled "E-mail", "Display name" and "Photo URL" filled in),
// "Continue as <e-mail>" (kAccount) or "Cancel", expects a redirect (303, 302 or 301) to a
// loopback address, and GETs that. The outcome is ok once the loopback page answered, whatever
// its status (the report gives it and the page's text). Each reply is capped at 1 MiB. Any
// thread; blocks at most `timeout` in all.
BrowserOutcome PlayProviderPage(const std::string& url, const BrowserChoice& choice,
                                std::chrono::milliseconds timeout);

}  // namespace tessera_standin
