// libcurl transport: every transfer goes through one process-wide multi handle.
// A transfer that is the only one runs on its caller's thread; transfers that
// overlap run on one process-wide background thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "nimbus/rest/curl_handles.h"
#include "nimbus/rest/transport.h"

namespace nimbus::rest {

// Counts a reference on the process-wide background transport. The first transfer
// while a reference is held starts it, on the transfer's thread (libcurl global
// initialisation, the transfer thread); nothing of libcurl runs before. When libcurl
// cannot be loaded or initialised that start logs one error and the process goes on:
// every transfer then fails as cancelled. Any thread; does not block on libcurl.
void InitTransportCurl();
// Drops one reference; the last one cancels every running transfer (each ends as
// cancelled: status 204, both halves failed), stops and joins the thread and runs
// the libcurl global clean-up, when a transfer had started them. Blocks until then. Any thread but the transport's
// background thread, and not from inside a transfer's callbacks.
void CleanupTransportCurl();

// Sets the CA bundle file that transports created afterwards verify servers
// against (empty: libcurl's default store). Peer and host checks stay on.
void SetDefaultCaBundle(const std::string& path);

// Synchronous transport over one reused curl easy handle. Performs on one
// transport are serialised; use one transport per thread for parallel transfers.
// Needs InitTransportCurl (and libcurl); without it a transfer fails at once as
// cancelled (status 204, both halves failed, SDK error CURLE_FAILED_INIT).
// While no other transfer runs, PerformInternal drives its transfer on the calling
// thread; as soon as another one starts (or a controller asks for anything) the
// transfer moves to the background thread, and the caller just waits. Either way
// the request's and response's callbacks run only while PerformInternal blocks,
// one at a time, and never on a thread that performs some other transfer.
class TransportCurl : public Transport {
 public:
  TransportCurl();
  // Waits until no transfer of this transport is pending.
  ~TransportCurl() override;

  void PerformInternal(Request* request, Response* response,
                       std::unique_ptr<Controller>* controller) override;

  // CA bundle file for server verification (empty: libcurl's default store). Call
  // before performing.
  void set_ca_bundle(const std::string& path) { ca_bundle_ = path; }
  const std::string& ca_bundle() const { return ca_bundle_; }

  // Called by the thread driving the transfer once per transfer, after both halves
  // have been marked; wakes the waiting caller. Any thread.
  void FinishTransfer();

 private:
  std::mutex perform_mutex_;  // one transfer at a time on the easy handle
  std::mutex mutex_;          // guards pending_
  std::condition_variable finished_;
  int pending_ = 0;
  CurlEasyPtr easy_;  // made by the first transfer, under perform_mutex_
  std::string ca_bundle_;
};

// A new TransportCurl, owned by the caller.
std::unique_ptr<Transport> CreateTransport();

// The process-wide factory of TransportCurl: a client is a reference on the background
// transport (InitTransportCurl / CleanupTransportCurl), and nothing of libcurl starts
// before the first transfer. Never destroyed; any thread.
TransportFactory& CurlTransportFactory();

}  // namespace nimbus::rest
