// The process-wide curl multi handle and the transfer thread that drives it.
#include "nimbus/rest/background_transport.h"

#include <utility>
#include <vector>

#include "nimbus/log/log.h"
#include "nimbus/rest/transport_curl.h"

namespace nimbus::rest {
namespace {

// Upper bound of one wait while transfers run; libcurl's own timers cut it short.
constexpr int kMaxPollMs = 1000;

// The process-wide instance and its reference count, guarded by InstanceMutex.
struct Instance {
  int references = 0;
  bool started = false;           // the start below was tried for the current references
  bool curl_initialized = false;  // curl_global_init succeeded: cleanup is due
  std::unique_ptr<BackgroundTransport> background;
};

std::mutex& InstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

Instance& TheInstance() {
  static Instance instance;
  return instance;
}

// Marks how libcurl ended the transfer (`result`) and takes it off the multi
// handle; Complete remains to be called.
void EndTransfer(CurlRequest& record, CURLcode result) {
  record.LogResult(result);
  if (result == CURLE_OPERATION_TIMEDOUT) {
    record.MarkTimedOut();
  } else if (result == CURLE_WRITE_ERROR) {
    // Only our callbacks refuse data: the reply went over a size cap.
    LogWarning("transfer aborted: the response exceeds its size limit");
    record.MarkCanceled();
  } else if (result != CURLE_OK) {
    // A reply cut short (dropped connection, bad framing) must not pass for the
    // status line that came before the failure.
    record.response()->set_status(0);
  }
  record.Detach();
}

// Loading libcurl and initialising it (TLS included) costs more than everything else
// an Auth does before its first request, and a start that only restores the stored
// user makes none: so it happens here, on the first transfer's thread, not in
// InitTransportCurl.
void StartLocked(Instance& instance) {
  instance.started = true;
  // Without libcurl the app still runs: requests fail as setup errors (see
  // TransportCurl::PerformInternal), and this line says why, once.
  const CURLcode global_init_code = curl_global_init(CURL_GLOBAL_ALL);
  if (global_init_code != CURLE_OK) {
    LogError("REST transport: libcurl could not be initialised (code %d); every request will "
             "fail",
             static_cast<int>(global_init_code));
    return;
  }
  instance.curl_initialized = true;
  instance.background = BackgroundTransport::Create();
}

}  // namespace

void InitTransportCurl() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  ++TheInstance().references;
}

void CleanupTransportCurl() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  Instance& instance = TheInstance();
  if (instance.references == 0) {
    LogWarning("CleanupTransportCurl called without InitTransportCurl");
    return;
  }
  if (--instance.references > 0) return;
  instance.background.reset();
  instance.started = false;
  if (std::exchange(instance.curl_initialized, false)) curl_global_cleanup();
}

bool WithBackgroundTransport(const std::function<void(BackgroundTransport&)>& action) {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  Instance& instance = TheInstance();
  if (instance.references > 0 && !instance.started) StartLocked(instance);
  BackgroundTransport* background = instance.background.get();
  if (background == nullptr) return false;
  action(*background);
  return true;
}

std::unique_ptr<BackgroundTransport> BackgroundTransport::Create() {
  CurlMultiPtr multi(curl_multi_init());
  if (multi == nullptr) {
    LogError("REST transport: the curl multi handle failed to initialise; every request will "
             "fail");
    return nullptr;
  }
  return std::make_unique<BackgroundTransport>(std::move(multi));
}

BackgroundTransport::BackgroundTransport(CurlMultiPtr multi) : multi_(std::move(multi)) {
  thread_ = std::thread(&BackgroundTransport::Run, this);
}

BackgroundTransport::~BackgroundTransport() {
  std::deque<Action> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->kind == ActionKind::kStart) {
        dropped.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [response, record] : active_) {
      queue_.push_back(Action{ActionKind::kCancel, record->transport(), record->easy(),
                              nullptr, response, nullptr});
    }
    queue_.push_back(Action{ActionKind::kShutdown, nullptr, nullptr, nullptr, nullptr, nullptr});
  }
  for (Action& action : dropped) CompleteDropped(action);
  Wake();
  thread_.join();
}

void BackgroundTransport::Start(TransportCurl* transport, CURL* easy, Request* request,
                                Response* response,
                                std::shared_ptr<ControllerState> controller) {
  Queue(Action{ActionKind::kStart, transport, easy, request, response, std::move(controller)});
}

bool BackgroundTransport::ClaimIdle(Response* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (driver_ != Driver::kNone || !queue_.empty() || !active_.empty()) return false;
  driver_ = Driver::kCaller;
  claimed_ = response;
  return true;
}

void BackgroundTransport::PerformClaimed(TransportCurl* transport, CURL* easy,
                                         Request* request, Response* response,
                                         std::shared_ptr<ControllerState> controller) {
  auto record = std::make_unique<CurlRequest>(multi_.get(), easy, transport, request, response,
                                              std::move(controller));
  if (!record->Configure(transport->ca_bundle()) || !record->Activate()) {
    record->MarkCanceled();
    record->Complete();
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseClaimLocked();
    return;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) {
        // Someone else needs the multi handle: the thread takes this transfer over
        // and runs the queued actions before libcurl goes on with it, as it would
        // had it started the transfer itself.
        active_[response] = std::move(record);
        ReleaseClaimLocked();
        return;
      }
    }
    record->UpdateProgress();
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    CURLcode result = CURLE_OK;
    if (ReapClaimed(easy, &result)) {
      EndTransfer(*record, result);
      record->Complete();
      std::lock_guard<std::mutex> lock(mutex_);
      ReleaseClaimLocked();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) continue;
      polling_ = true;
    }
    // Returns on socket activity, libcurl's next timer, or curl_multi_wakeup.
    curl_multi_poll(multi_.get(), nullptr, 0, kMaxPollMs, nullptr);
  }
}

void BackgroundTransport::ReleaseClaimLocked() {
  driver_ = Driver::kNone;
  claimed_ = nullptr;
  polling_ = false;
  // Notified under the lock: once it is released the destructor may run, and
  // wake_ be gone.
  if (!queue_.empty() || !active_.empty()) wake_.notify_one();
}

bool BackgroundTransport::ReapClaimed(CURL* easy, CURLcode* result) {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      *result = message->data.result;
      return true;
    }
  }
  return false;
}

bool BackgroundTransport::Cancel(TransportCurl* transport, Response* response) {
  std::deque<Action> dropped;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    found = CancelLocked(transport, response, &dropped);
  }
  for (Action& action : dropped) CompleteDropped(action);
  Wake();
  return found;
}

void BackgroundTransport::Pause(Response* response) {
  Queue(Action{ActionKind::kPause, nullptr, nullptr, nullptr, response, nullptr});
}

void BackgroundTransport::Resume(Response* response) {
  Queue(Action{ActionKind::kResume, nullptr, nullptr, nullptr, response, nullptr});
}

void BackgroundTransport::Queue(Action action) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(action));
  }
  Wake();
}

void BackgroundTransport::Wake() {
  bool polling = false;
  bool caller_drives = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    polling = polling_;
    caller_drives = driver_ == Driver::kCaller;
  }
  // A driving caller hands over and notifies the thread itself; woken before
  // that, the thread would only go back to sleep.
  if (!caller_drives) wake_.notify_one();
  // Only a driver in (or entering) curl_multi_poll needs the socket wake-up; a
  // stray one would cost the next poll a spurious return.
  if (polling) curl_multi_wakeup(multi_.get());
}

bool BackgroundTransport::CancelLocked(TransportCurl* transport, Response* response,
                                       std::deque<Action>* dropped) {
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->kind == ActionKind::kStart && it->transport == transport &&
        it->response == response) {
      dropped->push_back(std::move(*it));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  bool found = !dropped->empty();
  // A caller-driven transfer is handed over for the cancel, then found active.
  const bool claimed = driver_ == Driver::kCaller && claimed_ == response;
  if (active_.count(response) != 0 || claimed) {
    queue_.push_back(Action{ActionKind::kCancel, transport, nullptr, nullptr, response, nullptr});
    found = true;
  }
  return found;
}

void BackgroundTransport::CompleteDropped(Action& action) {
  CurlRequest record(nullptr, action.easy, action.transport, action.request, action.response,
                     std::move(action.controller));
  record.MarkCanceled();
  record.Complete();
}

void BackgroundTransport::Run() {
  bool shutting_down = false;
  for (;;) {
    std::deque<Action> actions;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto has_work = [&] { return shutting_down || !queue_.empty() || !active_.empty(); };
      // Idle: block until something is queued; never poll without a transfer.
      // Meanwhile a caller may drive its own transfer; the thread waits for it to
      // finish or hand over before touching the multi handle again.
      if (!has_work() && driver_ == Driver::kWorker) driver_ = Driver::kNone;
      wake_.wait(lock, [&] { return driver_ != Driver::kCaller && has_work(); });
      driver_ = Driver::kWorker;
      actions.swap(queue_);
      polling_ = false;
    }
    // Transfers that ended, already off the multi handle, still to complete.
    std::vector<std::unique_ptr<CurlRequest>> ended;
    for (Action& action : actions) RunAction(action, &shutting_down, &ended);
    // A start taken from the queue just before the shut-down was asked for was
    // invisible to the destructor's cancel sweep; end it here.
    if (shutting_down) CancelAllActive();
    // Only the driver changes active_, so reading it here needs no lock.
    if (!active_.empty()) PerformAndReap(&ended);
    bool released = false;
    if (!ended.empty() && !shutting_down) {
      // Once the last transfer is off the multi handle, a caller released by its
      // completion may drive its next one at once instead of queueing it behind
      // this thread's way back to idle.
      std::lock_guard<std::mutex> lock(mutex_);
      if (active_.empty() && queue_.empty()) {
        driver_ = Driver::kNone;
        released = true;
      }
    }
    for (std::unique_ptr<CurlRequest>& record : ended) record->Complete();
    // Released, active_ may have been changed by a caller: look again under the lock.
    if (released) continue;
    if (active_.empty()) {
      if (shutting_down) break;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) continue;
      polling_ = true;
    }
    // Returns on socket activity, libcurl's next timer, or curl_multi_wakeup.
    curl_multi_poll(multi_.get(), nullptr, 0, kMaxPollMs, nullptr);
  }
}

void BackgroundTransport::RunAction(Action& action, bool* shutting_down,
                                    std::vector<std::unique_ptr<CurlRequest>>* ended) {
  switch (action.kind) {
    case ActionKind::kStart: {
      auto record = std::make_unique<CurlRequest>(multi_.get(), action.easy, action.transport,
                                                  action.request, action.response,
                                                  std::move(action.controller));
      if (record->Configure(action.transport->ca_bundle()) && record->Activate()) {
        std::lock_guard<std::mutex> lock(mutex_);
        active_[action.response] = std::move(record);
      } else {
        record->MarkCanceled();
        ended->push_back(std::move(record));
      }
      break;
    }
    case ActionKind::kCancel:
      if (std::unique_ptr<CurlRequest> record = TakeActive(action.response)) {
        record->MarkCanceled();
        record->Detach();
        ended->push_back(std::move(record));
      }
      break;
    case ActionKind::kPause:
    case ActionKind::kResume: {
      auto it = active_.find(action.response);
      if (it != active_.end()) {
        curl_easy_pause(it->second->easy(),
                        action.kind == ActionKind::kPause ? CURLPAUSE_ALL : CURLPAUSE_CONT);
      }
      break;
    }
    case ActionKind::kShutdown:
      *shutting_down = true;
      break;
  }
}

void BackgroundTransport::PerformAndReap(std::vector<std::unique_ptr<CurlRequest>>* ended) {
  for (const auto& [response, record] : active_) record->UpdateProgress();
  int running = 0;
  curl_multi_perform(multi_.get(), &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Read before Complete: removing the handle invalidates the message.
    const CURLcode result = message->data.result;
    char* private_pointer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &private_pointer);
    auto* done = reinterpret_cast<CurlRequest*>(private_pointer);
    if (done == nullptr) continue;
    std::unique_ptr<CurlRequest> record = TakeActive(done->response());
    if (record == nullptr) continue;
    EndTransfer(*record, result);
    ended->push_back(std::move(record));
  }
}

void BackgroundTransport::CancelAllActive() {
  while (!active_.empty()) {
    std::unique_ptr<CurlRequest> record = TakeActive(active_.begin()->first);
    record->MarkCanceled();
    record->Complete();
  }
}

std::unique_ptr<CurlRequest> BackgroundTransport::TakeActive(Response* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = active_.find(response);
  if (it == active_.end()) return nullptr;
  std::unique_ptr<CurlRequest> record = std::move(it->second);
  active_.erase(it);
  return record;
}

}  // namespace nimbus::rest
