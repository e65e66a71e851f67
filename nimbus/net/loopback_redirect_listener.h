// Waits on 127.0.0.1 for the one browser redirect that ends a sign-in in the system browser.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace nimbus::net {

// Listens on 127.0.0.1 (the address, never a name), port 0, for a GET to an unguessable path.
// The listener answers that request with a page of its own and hands its raw target to the
// caller; every other request gets a short 4xx and the wait goes on.
class LoopbackRedirectListener {
 public:
  // Full HTML documents. Neither may hold a secret: they are shown in the browser.
  struct Pages {
    std::string signed_in_html;
    std::string refused_html;  // for a redirect whose query has an `error` parameter
  };
  struct Limits {
    std::size_t max_header_bytes = 8 * 1024;  // request line and headers; no body is taken
    std::size_t max_headers = 32;
    // An accepted connection may stay idle this long; once its first byte is in, the whole
    // request must arrive within the same time (slower: 408).
    std::chrono::milliseconds request_timeout{10000};
    // Connections served at once; one beyond it is closed as soon as it is accepted.
    std::size_t max_connections = 8;
  };
  enum class Outcome { kRedirect, kCancelled, kTimedOut, kFailed };

  // Starts Winsock, binds and listens, and draws the path token (128 bits from the system
  // generator, as 32 lowercase hex digits). Null, after one log line without secrets, when any
  // step fails. Any thread.
  static std::unique_ptr<LoopbackRedirectListener> Start(Pages pages, Limits limits);
  // With the default Limits.
  static std::unique_ptr<LoopbackRedirectListener> Start(Pages pages);

  // Closes every socket and ends its Winsock use. Must not run while Wait or Cancel runs.
  ~LoopbackRedirectListener();
  LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
  LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

  // "http://127.0.0.1:<port>/<token>": the continue address for the provider. A secret: never
  // log it.
  const std::string& redirect_uri() const;

  // Blocks the calling thread until a GET to exactly "/<token>" (compared as sent, nothing
  // decoded) has been answered (kRedirect; *target is its raw request target, e.g.
  // "/<token>?code=..&state=.."), Cancel() is called (kCancelled, also when a redirect came at
  // the same time), or `deadline` passes (kTimedOut). The redirect is answered 200 with
  // pages.refused_html when its query has an `error` parameter, else pages.signed_in_html, as
  // text/html; charset=utf-8 with Cache-Control: no-store, Referrer-Policy: no-referrer and
  // Connection: close. Every other request is answered with a short text/plain body and its
  // connection closed, and the wait goes on: another path 404, another method on the path 405,
  // malformed 400, too large 431 (headers) or 413 (any body), too slow 408. Connections are
  // served at once each on a thread of its own (at most Limits::max_connections), so an idle one
  // delays no other; all are closed and joined before Wait returns. *target is written only for
  // kRedirect. Once only: a second call returns kFailed at once. kFailed also when the sockets
  // fail (logged without secrets).
  [[nodiscard]] Outcome Wait(std::chrono::steady_clock::time_point deadline, std::string* target);

  // Ends Wait (and every connection's wait) at once with kCancelled; before Wait, makes it return
  // so at once. Any thread, any time during the listener's life; idempotent; never blocks.
  void Cancel();

 private:
  struct Impl;
  explicit LoopbackRedirectListener(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbus::net
