// libcurl transport over the process-wide multi handle.
#include "nimbus/rest/transport_curl.h"

#include <utility>

#include "nimbus/log/log.h"
#include "nimbus/rest/background_transport.h"
#include "nimbus/rest/controller_curl.h"
#include "nimbus/rest/curl_request.h"

namespace nimbus::rest {
namespace {

std::mutex& DefaultCaBundleMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& DefaultCaBundle() {
  static std::string path;
  return path;
}

}  // namespace

void SetDefaultCaBundle(const std::string& path) {
  std::lock_guard<std::mutex> lock(DefaultCaBundleMutex());
  DefaultCaBundle() = path;
}

TransportCurl::TransportCurl() {
  std::lock_guard<std::mutex> lock(DefaultCaBundleMutex());
  ca_bundle_ = DefaultCaBundle();
}

TransportCurl::~TransportCurl() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return pending_ == 0; });
}

void TransportCurl::PerformInternal(Request* request, Response* response,
                                    std::unique_ptr<Controller>* controller) {
  std::lock_guard<std::mutex> perform_lock(perform_mutex_);
  std::shared_ptr<ControllerState> state;
  if (controller != nullptr) {
    auto created = std::make_unique<ControllerCurl>(this, response, request->method() == "GET");
    state = created->state();
    *controller = std::move(created);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
  }
  // Alone on the multi handle, the transfer runs right here: handing it to the
  // background thread would cost a wake-up there and another one back here.
  BackgroundTransport* claimed = nullptr;
  const bool running = WithBackgroundTransport([&](BackgroundTransport& background) {
    // Made on the first transfer, after libcurl's start: a transport that never
    // performs never loads libcurl.
    if (easy_ == nullptr) easy_ = NewCurlEasy();
    if (background.ClaimIdle(response)) {
      claimed = &background;
    } else {
      background.Start(this, easy_.get(), request, response, state);
    }
  });
  if (claimed != nullptr) {
    // The claim, not the instance lock, keeps the background transport alive:
    // clean-up waits for the transfer to end or be handed over.
    claimed->PerformClaimed(this, easy_.get(), request, response, state);
  } else if (!running) {
    LogError("REST transport is not running (no InitTransportCurl, or libcurl is missing)");
    response->set_sdk_error_code(CURLE_FAILED_INIT);
    CurlRequest record(nullptr, easy_.get(), this, request, response, state);
    record.MarkCanceled();
    record.Complete();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return pending_ == 0; });
}

void TransportCurl::FinishTransfer() {
  std::lock_guard<std::mutex> lock(mutex_);
  --pending_;
  // Notify under the lock: the waiter may destroy this transport once it sees 0.
  finished_.notify_all();
}

std::unique_ptr<Transport> CreateTransport() { return std::make_unique<TransportCurl>(); }

namespace {

class CurlFactory : public TransportFactory {
 public:
  void AddClient() override { InitTransportCurl(); }
  std::unique_ptr<Transport> Create() override { return CreateTransport(); }
  void RemoveClient() override { CleanupTransportCurl(); }
};

}  // namespace

TransportFactory& CurlTransportFactory() {
  static auto* factory = new CurlFactory();  // used until process exit
  return *factory;
}

}  // namespace nimbus::rest
