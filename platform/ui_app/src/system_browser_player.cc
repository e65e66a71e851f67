// UI application stand-in: the browser step's player of the system browser.
#include "system_browser_player.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tessera_standin {

struct SystemBrowserPlayer::Shared {
  std::mutex mu;
  std::condition_variable cv;
  BrowserChoice choice;
  std::chrono::milliseconds timeout{0};
  bool opened = false;
  bool done = false;
  bool closed = false;  // released: an open that comes late starts nothing
  BrowserOutcome outcome;
  std::thread worker;  // started by the host's open, joined by the platform thread
};

SystemBrowserPlayer::~SystemBrowserPlayer() { Release(); }

bool SystemBrowserPlayer::Arm(const BrowserChoice& choice, std::chrono::milliseconds timeout, std::string* why) {
  if (shared_) {
    *why = "the browser is armed already: a browser step waits for the host to open a page";
    return false;
  }
  auto shared = std::make_shared<Shared>();
  shared->choice = choice;
  shared->timeout = timeout;
  // Runs on whichever thread the host opens the page on; it must come back at once, as the
  // system's shell does: the host answers the browser's last request itself.
  auto open = [shared](const std::string& url) {
    std::lock_guard lock(shared->mu);
    if (shared->opened || shared->closed) return true;  // the first page's play is the step's
    shared->opened = true;
    if (!IsLoopbackHttpUrl(url)) {
      shared->outcome = BrowserOutcome{false, "the host opened " + UrlWithoutQuery(url) +
                                                  ", which is no http page on this machine: refused, not fetched"};
      shared->done = true;
      shared->cv.notify_all();
      return false;
    }
    shared->worker = std::thread([shared, url] {
      BrowserOutcome outcome = PlayProviderPage(url, shared->choice, shared->timeout);
      std::lock_guard inner(shared->mu);
      shared->outcome = std::move(outcome);
      shared->done = true;
      shared->cv.notify_all();
    });
    return true;
  };
  if (!HookSystemBrowser(open, why)) return false;
  shared_ = std::move(shared);
  return true;
}

bool SystemBrowserPlayer::armed() const { return shared_ != nullptr; }

bool SystemBrowserPlayer::opened() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mu);
  return shared_->opened;
}

BrowserOutcome SystemBrowserPlayer::Settle(std::chrono::steady_clock::time_point deadline) {
  BrowserOutcome outcome{false, "the host opened no page for the browser"};
  {
    std::unique_lock lock(shared_->mu);
    if (shared_->opened) {
      if (shared_->cv.wait_until(lock, deadline, [&] { return shared_->done; })) {
        outcome = shared_->outcome;
      } else {
        outcome.report = "the browser's play of the page did not end in time";
      }
    }
  }
  Release();
  return outcome;
}

void SystemBrowserPlayer::Release() {
  if (!shared_) return;
  std::string ignored;
  (void)HookSystemBrowser(nullptr, &ignored);
  std::thread worker;
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    worker = std::move(shared_->worker);
  }
  // Bounded: every request of the play ends by its timeout.
  if (worker.joinable()) worker.join();
  shared_.reset();
}

}  // namespace tessera_standin
