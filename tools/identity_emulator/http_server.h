// A small HTTP/1.1 server: one acceptor thread and one thread per connection, up
// to a cap, with deadlines so slow or idle clients cannot hold up the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nimbus/net/http_request_reader.h"
#include "nimbus/net/http_status.h"

struct ssl_ctx_st;

namespace velmora::emulator {

struct HttpServerSettings {
  nimbus::net::HttpLimits limits;
  // From a request's first byte to its last.
  std::chrono::milliseconds request_timeout{10000};
  // A kept-alive connection without a new request is closed after this.
  std::chrono::milliseconds idle_timeout{2000};
  // For a TLS handshake (never longer than request_timeout).
  std::chrono::milliseconds handshake_timeout{3000};
  // For writing one reply.
  std::chrono::milliseconds write_timeout{30000};
  // Connections served at once. A newcomer beyond it takes the place of the
  // connection that has waited longest without a whole request; when every one
  // is handling a request it is answered 503 (plain HTTP) and closed.
  std::size_t max_connections = 256;
  int listen_backlog = 512;
  // Starts a connection's thread; empty: std::thread. May throw std::system_error
  // (that client is then answered 503).
  std::function<std::thread(std::function<void()>)> start_thread;
  // PEM certificate chain and key: HTTPS when both are set.
  std::string tls_cert_file;
  std::string tls_key_file;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
  std::string body;
  // Non-zero: the body is `streamed_bytes` long and comes from `stream`
  // (offset, wanted) -> next bytes; an empty answer cuts the connection.
  std::size_t streamed_bytes = 0;
  std::function<std::string(std::size_t offset, std::size_t wanted)> stream;
};

class HttpServer {
 public:
  // Called on connection threads, concurrently; must not throw.
  using Handler = std::function<void(const nimbus::net::HttpRequest& request, const std::string& peer_address,
                                     HttpResponse* response)>;
  // Answers for requests that fail before the handler (status, content type, body).
  using ErrorBody = std::function<std::string(int status)>;

  HttpServer(HttpServerSettings settings, Handler handler, ErrorBody error_body);
  // Stops.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens (port 0: any free one). Error text, empty on success; the
  // bound port in *port. Owning thread, once, before Start.
  [[nodiscard]] std::string Listen(const std::string& host, int port, int* bound_port);
  // Starts the acceptor thread. Owning thread, after a successful Listen.
  void Start();
  // Stops accepting, shuts every connection down and joins all threads; requests
  // in the handler finish first. Owning thread; idempotent.
  void Stop();

 private:
  struct Connection {
    int fd = -1;  // closed (-1) by its thread under mutex_
    bool done = false;
    // Handling a whole request (else reading one or idle), since `since`.
    bool busy = false;
    std::chrono::steady_clock::time_point since;
    // Shut down to make room; no longer counted against the cap.
    bool evicted = false;
    std::thread thread;
  };

  void Accept();
  // Turns a connection away (under mutex_): 503 on plain HTTP, then closed.
  void Refuse(int fd);
  void Serve(Connection* connection, std::string peer);
  void SetBusy(Connection* connection, bool busy);
  bool StopRequested();

  HttpServerSettings settings_;
  Handler handler_;
  ErrorBody error_body_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  ssl_ctx_st* tls_ = nullptr;
  std::thread acceptor_;

  std::mutex mutex_;
  bool stopping_ = false;
  std::list<Connection> connections_;
};

// Its reason phrases are the shared ones.
using nimbus::net::ReasonPhrase;

}  // namespace velmora::emulator
