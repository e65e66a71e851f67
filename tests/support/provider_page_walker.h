// A stand-in for the system browser in provider sign-in tests: it opens the identity
// emulator's provider page, submits one of its forms and follows the redirect back to
// the app's loopback address, with libcurl, on a thread of its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class ProviderPageWalker {
 public:
  struct Walk {
    // "new", "account" (the listed account whose e-mail is `email`), "cancel", or
    // "none" (open the page, then leave the browser idle: the flow must end otherwise).
    std::string action = "new";
    std::string email;
    std::string display_name;
    std::string photo_url;
    // Before the redirect, knocks at the loopback address with a wrong path and with a
    // POST to the right one; their statuses go to Result::probe_statuses.
    bool probe = false;
  };

  struct Result {
    bool done = false;            // the walk ended (false: Await's bound passed)
    std::string error;            // what went wrong, empty when the walk went through
    std::vector<std::string> opened;  // every address the app asked to open
    std::string page;             // the provider page's HTML
    std::string location;         // where the page's form sent the browser
    long loopback_status = 0;     // the loopback address's answer
    std::string loopback_page;
    std::vector<long> probe_statuses;
  };

  explicit ProviderPageWalker(Walk walk);
  ~ProviderPageWalker();  // joins the walk
  ProviderPageWalker(const ProviderPageWalker&) = delete;
  ProviderPageWalker& operator=(const ProviderPageWalker&) = delete;

  // The opener for Auth::SetBrowserOpener: records the address and starts the walk (once;
  // later calls are only recorded). Returns true at once, as a shell does.
  std::function<bool(const std::string&)> Opener();

  // The addresses the app asked to open so far. Does not block.
  std::vector<std::string> opened();
  // Blocks until the walk ended (at most 30 s) and returns what it saw.
  Result Await();
  // Blocks until the page has been fetched (at most 30 s); false when it was not.
  bool AwaitPage();

 private:
  void Run(const std::string& url);

  const Walk walk_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool page_seen_ = false;  // guarded by mutex_
  Result result_;           // guarded by mutex_
  std::thread thread_;      // guarded by mutex_
};

}  // namespace velmora::testing
