// Common base of the request and the response of one HTTP transfer.
#pragma once

namespace nimbus::rest {

// Both halves of a transfer learn how it ended through these calls, which the
// transport makes once per transfer on the thread driving it: the performing
// caller's own while the transfer ran alone, else the transport's background
// thread (or, for a transfer cancelled before it started, the cancelling thread).
class Transfer {
 public:
  virtual ~Transfer() = default;

  // The transfer ran to its end (whatever the HTTP status).
  virtual void MarkCompleted() = 0;
  // The transfer was cancelled, timed out or could not be set up.
  virtual void MarkFailed() = 0;
};

}  // namespace nimbus::rest
