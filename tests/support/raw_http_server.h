// Plain-HTTP test server that records each request's exact bytes and answers with
// exact canned bytes, for protocol tests below what a real HTTP server lets through.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_socket.h"

namespace velmora::testing {

// Listens on 127.0.0.1, port 0, and serves one connection at a time on its own
// thread: reads one request (headers, then a Content-Length or chunked body;
// at most kMaxRequestBytes), records it, writes the canned reply verbatim and
// closes the connection. All operations are thread-safe.
class RawHttpServer {
 public:
  static constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

  RawHttpServer();
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // Binds and starts serving; false when the socket cannot be set up.
  bool Start();
  // Stops accepting and joins the thread. Idempotent.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path = "/") const;

  // Bytes sent for every request (default: an empty 200 reply that closes).
  void SetReply(std::string reply);
  // The exact bytes of every request received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void Serve();
  std::string ReadRequest(NativeSocket connection) const;

  NativeSocket listener_ = kNoSocket;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::string reply_;
  std::vector<std::string> requests_;
};

}  // namespace velmora::testing
