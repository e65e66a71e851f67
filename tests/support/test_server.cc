// Local HTTP / HTTPS server for tests, over cpp-httplib.
#include "tests/support/test_server.h"

#include <httplib.h>

#include <strings.h>

#include "tests/support/test_certificates.h"

namespace velmora::testing {
namespace {

// Runs an httplib server on a background thread and passes each routed request to Answer, which
// records it, waits out any delay or hold, and then uses the handler or the canned reply. Start
// binds before it launches the thread, so the port is known on return. Tests and workers share the
// recorded requests and reply settings under mutex_, and changed_ wakes both sides. Stop frees
// waiting workers first, then ends the accept loop and joins its thread.
constexpr char kLoopback[] = "127.0.0.1";

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

RecordedRequest Record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  recorded.version = request.version;
  for (const auto& [name, value] : request.headers) {
    // The server adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.emplace_back(name, value);
  }
  recorded.body = request.body;
  return recorded;
}

}  // namespace

// An absent header and one sent with an empty value both give ""; header_count tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return "";
}

std::size_t RecordedRequest::header_count(const std::string& name) const {
  std::size_t count = 0;
  for (const auto& header : headers) count += SameName(header.first, name) ? 1 : 0;
  return count;
}

TestServer::TestServer(Mode mode, const TestCertificates* certificates)
    : mode_(mode), certificates_(certificates) {
  reply_.body = "{}";
}

TestServer::~TestServer() { Stop(); }

bool TestServer::Start() {
  // server_ stays set after Stop and after a failed bind, so such an object cannot be started
  // again.
  if (server_ != nullptr) return false;
  if (mode_ == Mode::kHttp) {
    server_ = std::make_unique<httplib::Server>();
  } else {
    if (certificates_ == nullptr || !certificates_->ok()) return false;
    const bool trusted = mode_ == Mode::kHttps;
    const std::string& cert =
        trusted ? certificates_->server_cert_file() : certificates_->untrusted_cert_file();
    const std::string& key =
        trusted ? certificates_->server_key_file() : certificates_->untrusted_key_file();
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  }
  if (!server_->is_valid()) return false;
  // A limit of 1 closes the connection after one reply. The flag is read here, so set_keep_alive
  // must be called before Start.
  server_->set_keep_alive_max_count(keep_alive_ ? 100 : 1);
  server_->set_keep_alive_timeout(1);
  // Small replies go out in several writes; Nagle would hold each one back.
  server_->set_tcp_nodelay(true);

  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    const CannedReply reply = Answer(Record(request));
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.headers.emplace(name, value);
    response.set_content(reply.body, reply.content_type.c_str());
  };
  const char* kAnyPath = ".*";
  server_->Get(kAnyPath, serve);
  server_->Post(kAnyPath, serve);
  server_->Put(kAnyPath, serve);
  server_->Patch(kAnyPath, serve);
  server_->Delete(kAnyPath, serve);
  server_->Options(kAnyPath, serve);

  port_ = server_->bind_to_any_port(kLoopback);
  if (port_ <= 0) return false;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    // Lets Stop leave its wait loop if listening ended before is_running was seen as true.
    listen_returned_ = true;
  });
  return true;
}

void TestServer::Stop() {
  {
    // The lock covers just the flags: workers in Answer need mutex_ to wake up, so holding it
    // through the join would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    held_ = false;
  }
  changed_.notify_all();
  if (!thread_.joinable()) return;
  // stop() is ignored until the accept loop runs; that happens right after start.
  while (!server_->is_running() && !listen_returned_) std::this_thread::yield();
  server_->stop();
  thread_.join();
}

std::string TestServer::Url(const std::string& path) const {
  const char* scheme = mode_ == Mode::kHttp ? "http://" : "https://";
  return scheme + std::string(kLoopback) + ":" + std::to_string(port_) + path;
}

void TestServer::SetReply(CannedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = std::move(reply);
}

void TestServer::SetHandler(ReplyHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void TestServer::HoldReplies() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void TestServer::ReleaseReplies() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    ++release_generation_;
  }
  changed_.notify_all();
}

void TestServer::set_reply_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

bool TestServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked before waiting, so requests recorded earlier count too; the total
  // runs from construction.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t TestServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

CannedReply TestServer::Answer(const RecordedRequest& request) {
  ReplyHandler handler;
  CannedReply reply;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    // Each request remembers the generation it arrived in. One that arrived at 4 is let go once
    // the counter reaches 5, even if HoldReplies sets held_ again before its worker wakes.
    const std::uint64_t generation = release_generation_;
    auto released = [&] { return stopping_ || release_generation_ != generation; };
    if (delay_.count() > 0) changed_.wait_for(lock, delay_, released);
    changed_.wait(lock, [&] { return !held_ || released(); });
    // Copied after the wait, so a reply or handler set while a request is held applies to that
    // request.
    handler = handler_;
    reply = reply_;
  }
  // The handler runs without the lock, so it may block or call this server's own methods without a
  // deadlock.
  return handler ? handler(request) : reply;
}

}  // namespace velmora::testing
