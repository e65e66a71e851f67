// Local HTTP / HTTPS server for tests: canned replies or handlers, recorded
// requests, and replies that can be held back until the test releases them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::testing {

class TestCertificates;

// One request as the server parsed it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::string version;
  // In the server's order (by case-insensitive name); repeated names kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Value of the first header named `name` (case-insensitive), or "".
  std::string header(const std::string& name) const;
  // How many headers are named `name` (case-insensitive).
  std::size_t header_count(const std::string& name) const;
};

// What the server answers. Headers are sent in this order, repeats included.
struct CannedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
};

// Runs on a server worker thread; may block.
using ReplyHandler = std::function<CannedReply(const RecordedRequest&)>;

// Listens on 127.0.0.1, port 0 (the system picks one), and serves on its own
// threads until Stop or destruction. Every method (GET, POST, PUT, PATCH, DELETE,
// OPTIONS) and path gets the handler's reply, or the canned reply (default: 200
// with body "{}"). All operations are thread-safe.
class TestServer {
 public:
  enum class Mode {
    kHttp,
    kHttps,           // certificate signed by the test CA
    kHttpsUntrusted,  // self-signed certificate
  };

  // `certificates` (needed for the HTTPS modes) must outlive the server.
  explicit TestServer(Mode mode = Mode::kHttp, const TestCertificates* certificates = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds and starts serving. False when the server cannot be set up.
  bool Start();
  // Releases held replies, stops serving and joins the threads. Idempotent.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (https for the HTTPS modes).
  std::string Url(const std::string& path = "/") const;

  void SetReply(CannedReply reply);
  void SetHandler(ReplyHandler handler);
  // Reuse connections (off by default so Stop never waits on idle clients).
  void set_keep_alive(bool keep_alive) { keep_alive_ = keep_alive; }

  // While held, every request is recorded and then waits until ReleaseReplies (or
  // Stop) before it is answered.
  void HoldReplies();
  void ReleaseReplies();
  // Waits before answering each request, cut short by ReleaseReplies or Stop.
  void set_reply_delay(std::chrono::milliseconds delay);

  // Waits until at least `count` requests have been recorded; false on timeout.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

 private:
  CannedReply Answer(const RecordedRequest& request);

  Mode mode_;
  const TestCertificates* certificates_;
  bool keep_alive_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listen_returned_{false};
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  CannedReply reply_;
  ReplyHandler handler_;
  bool held_ = false;
  bool stopping_ = false;
  std::uint64_t release_generation_ = 0;
  std::chrono::milliseconds delay_{0};
  std::vector<RecordedRequest> requests_;
};

}  // namespace velmora::testing
