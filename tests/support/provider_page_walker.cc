// The provider page walked with libcurl, as a browser without scripts would.
#include "tests/support/provider_page_walker.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <utility>

namespace velmora::testing {
namespace {

// Plays a browser's part in a provider sign-in with plain HTTP requests. The opener only records
// the address and starts a thread; on it, Run fetches the page, posts one of its forms and
// requests the address the redirect names. Fetch hands a redirect back instead of following it, so
// the walk can record the location and probe it first. Results reach the test's thread through
// result_ under mutex_, with changed_ waking the waiters.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// Bounds one wait, not the walk: each Fetch may itself take 30 seconds, so a slow walk can outlast
// Await.
constexpr auto kBound = std::chrono::seconds(30);

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Returning fewer bytes than offered makes curl abort, and Fetch then leaves ok false. With
// 1,048,000 bytes held, a chunk of 1,000 would pass the 1,048,576 limit and is refused.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxBodyBytes) return 0;
  body->append(data, size * count);
  return size * count;
}

struct Reply {
  bool ok = false;
  long status = 0;
  std::string body;
  std::string location;
};

// One request, no redirect followed. `form` (when not empty) makes it a form POST.
Reply Fetch(const std::string& url, const std::string& method = "GET",
            const std::string& form = "") {
  Reply reply;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (easy == nullptr) return reply;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &reply.body);
  if (method == "POST") {
    // curl keeps this pointer without copying the data, so form must stay alive until the transfer
    // ends. An empty form still sends a POST, which a probe in Run relies on.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  }
  if (curl_easy_perform(easy.get()) != CURLE_OK) return reply;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  char* location = nullptr;
  // curl gives the redirect target as an absolute URL, which OriginOf needs; the string belongs to
  // the handle, hence the copy.
  if (curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
      location != nullptr) {
    reply.location = location;
  }
  reply.ok = true;
  return reply;
}

std::string Escape(const std::string& text) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  char* escaped = curl_easy_escape(easy.get(), text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped != nullptr ? escaped : "";
  curl_free(escaped);
  return out;
}

// "scheme://host:port" of an absolute URL.
std::string OriginOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  // With the scheme mark at index 4 the search starts at 7, past its two slashes. A URL with no
  // further slash comes back whole.
  return url.substr(0, url.find('/', scheme + 3));
}

// The value of the first `name="<field>" value="..."` after `from` in the page.
std::string FieldAfter(const std::string& page, std::size_t from, const std::string& field) {
  const std::string marker = "name=\"" + field + "\" value=\"";
  const std::size_t at = page.find(marker, from);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  return page.substr(start, page.find('"', start) - start);
}

}  // namespace

ProviderPageWalker::ProviderPageWalker(Walk walk) : walk_(std::move(walk)) {}

ProviderPageWalker::~ProviderPageWalker() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Run takes mutex_ to publish its result, so joining while holding it could deadlock; the
    // thread is moved out first and joined unlocked.
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

std::function<bool(const std::string&)> ProviderPageWalker::Opener() {
  return [this](const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_.opened.push_back(url);
    // The walk needs the app's answer, which comes only after the opener returned.
    if (!thread_.joinable()) thread_ = std::thread([this, url] { Run(url); });
    return true;
  };
}

std::vector<std::string> ProviderPageWalker::opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_.opened;
}

ProviderPageWalker::Result ProviderPageWalker::Await() {
  std::unique_lock<std::mutex> lock(mutex_);
  // When the bound passes first, the copy returned has done false and holds what was published so
  // far.
  changed_.wait_for(lock, kBound, [this] { return result_.done; });
  return result_;
}

bool ProviderPageWalker::AwaitPage() {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kBound, [this] { return page_seen_; });
}

void ProviderPageWalker::Run(const std::string& url) {
  Result result;
  auto finish = [&](std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Opener may have recorded more addresses since the walk began, so the shared list is copied
    // before result_ is overwritten.
    result.opened = result_.opened;
    result.error = std::move(error);
    result.done = true;
    result_ = result;
    page_seen_ = true;
    changed_.notify_all();
  };
  const Reply page = Fetch(url);
  if (!page.ok || page.status != 200) return finish("the provider page did not open");
  result.page = page.body;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_.page = page.body;
    page_seen_ = true;
    changed_.notify_all();
  }
  if (walk_.action == "none") return finish("");

  const std::string session = FieldAfter(page.body, 0, "sessionId");
  std::string form = "sessionId=" + Escape(session) + "&action=" + Escape(walk_.action);
  if (walk_.action == "new") {
    form += "&email=" + Escape(walk_.email) + "&displayName=" + Escape(walk_.display_name) +
            "&photoUrl=" + Escape(walk_.photo_url);
  } else if (walk_.action == "account") {
    const std::size_t button = page.body.find("Continue as " + walk_.email);
    if (button == std::string::npos) return finish("the page does not list " + walk_.email);
    // Searching backwards finds the form the button sits in; a search from the page's start would
    // pick the first federatedId, whichever account it belongs to.
    const std::size_t form_start = page.body.rfind("<form", button);
    form += "&federatedId=" + Escape(FieldAfter(page.body, form_start, "federatedId"));
  }
  const Reply sent = Fetch(OriginOf(url) + "/emulator/auth/provider", "POST", form);
  if (!sent.ok || sent.status != 303 || sent.location.empty()) {
    return finish("the page's form did not redirect (status " + std::to_string(sent.status) + ")");
  }
  result.location = sent.location;

  if (walk_.probe) {
    const std::string origin = OriginOf(sent.location);
    // The probes run before the real request, in the order wrong path, POST, altered path; an
    // unanswered one records status 0.
    result.probe_statuses.push_back(Fetch(origin + "/not-the-token?code=x").status);
    const std::string target = sent.location.substr(origin.size());
    result.probe_statuses.push_back(Fetch(sent.location, "POST", "").status);
    // For a target of /cb?code=1 this requests /cbx: the query is dropped and one letter added.
    result.probe_statuses.push_back(Fetch(origin + target.substr(0, target.find('?')) + "x").status);
  }
  const Reply back = Fetch(sent.location);
  if (!back.ok) return finish("the loopback address did not answer");
  result.loopback_status = back.status;
  result.loopback_page = back.body;
  finish("");
}

}  // namespace velmora::testing
