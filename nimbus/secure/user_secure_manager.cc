// UserSecureManager: futures over the back end, run on one worker shared by all managers.
#include "nimbus/secure/user_secure_manager.h"

#include <condition_variable>
#include <functional>
#include <utility>

#include "nimbus/secure/user_secure_windows_internal.h"

namespace nimbus::app::secure {
namespace {

// One worker for every manager, created with the first and shut down with the last.
struct SharedScheduler {
  std::mutex mutex;
  Scheduler* scheduler = nullptr;  // guarded by mutex
  int references = 0;              // guarded by mutex
};

SharedScheduler& Shared() {
  static SharedScheduler* shared = new SharedScheduler();  // never destroyed: used at exit
  return *shared;
}

Scheduler* AcquireScheduler() {
  SharedScheduler& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.references++ == 0) shared.scheduler = new Scheduler();
  return shared.scheduler;
}

// The shared worker, with a reference taken, or null when no manager exists.
Scheduler* AcquireExistingScheduler() {
  SharedScheduler& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.scheduler == nullptr) return nullptr;
  ++shared.references;
  return shared.scheduler;
}

// `join` false: the worker is wedged in a task, so the last reference leaves it running
// rather than wait on it forever.
void ReleaseScheduler(bool join = true) {
  SharedScheduler& shared = Shared();
  Scheduler* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (--shared.references > 0) return;
    last = std::exchange(shared.scheduler, nullptr);
  }
  if (join) {
    delete last;  // joins the worker
  }
}

// Queues a marker behind everything already on `scheduler` and waits for it to run.
bool WaitForQueued(Scheduler* scheduler, std::chrono::milliseconds bound) {
  struct Marker {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;  // guarded by mutex
  };
  auto marker = std::make_shared<Marker>();
  scheduler->Schedule(std::function<void()>([marker] {
    std::lock_guard<std::mutex> lock(marker->mutex);
    marker->done = true;
    marker->reached.notify_all();
  }));
  std::unique_lock<std::mutex> lock(marker->mutex);
  return marker->reached.wait_for(lock, bound, [&marker] { return marker->done; });
}

}  // namespace

const char UserSecureManager::kSupersededMessage[] =
    "The request was superseded by a later request of the same kind before it started.";

std::string UserSecureManager::NoDataMessage(const std::string& key) {
  return "Failed to read user data for app (" + key +
         ").  This could happen if the current user doesn't have access to the keystore, the "
         "keystore has been corrupted or the app intentionally deleted the stored data.";
}

// The state one request shares between the caller side and its task.
struct UserSecureManager::PendingRequest {
  std::string key;
  std::string data;
  RequestHandle request;  // guarded by the manager's requests_mutex_

  // The future's handle, taken once by whoever completes or abandons the request.
  FutureHandle Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(future_handle);
  }

  std::mutex mutex;
  FutureHandle future_handle;  // guarded by mutex
};

UserSecureManager::UserSecureManager(const std::string& domain, const std::string& app_id)
    : UserSecureManager(std::make_unique<UserSecureWindowsInternal>(domain, app_id)) {}

UserSecureManager::UserSecureManager(std::unique_ptr<UserSecureInternal> backend)
    : backend_(std::move(backend)), scheduler_(AcquireScheduler()) {}

bool UserSecureManager::FinishQueuedWork(std::chrono::milliseconds bound) {
  Scheduler* scheduler = AcquireExistingScheduler();
  if (scheduler == nullptr) return true;
  const bool finished = WaitForQueued(scheduler, bound);
  ReleaseScheduler(/*join=*/finished);
  return finished;
}

UserSecureManager::~UserSecureManager() {
  std::array<RequestHandle, kUserSecureFnCount> handles;
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    for (int kind = 0; kind < kUserSecureFnCount; ++kind) {
      if (requests_[kind]) handles[kind] = requests_[kind]->request;
    }
  }
  // Handles are queried without requests_mutex_: their lock is held while tasks run.
  handles[kUserSecureFnLoad].Cancel();
  bool writes_queued = false;
  for (int kind = kUserSecureFnSave; kind < kUserSecureFnCount; ++kind) {
    writes_queued = writes_queued || (handles[kind].IsValid() && !handles[kind].IsTriggered());
  }
  // A save or delete still queued is the last word on the stored user; dropping it would
  // lose it. A worker that does not get there in time is treated as wedged.
  const bool drained = !writes_queued || WaitForQueued(scheduler_, kDrainBound);
  std::array<std::shared_ptr<PendingRequest>, kUserSecureFnCount> requests;
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    requests.swap(requests_);
  }
  for (const auto& pending : requests) {
    if (pending) pending->request.Cancel();
  }
  {
    // Waits for a running task; later tasks find the manager gone.
    SafeReference<UserSecureManager>::Lock lock(safe_this_);
    for (const auto& pending : requests) {
      if (pending) pending->Take();
    }
    lock.Clear();
  }
  ReleaseScheduler(/*join=*/drained);
}

void UserSecureManager::Remember(int kind, std::shared_ptr<PendingRequest> pending) {
  std::shared_ptr<PendingRequest> previous;
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    previous = std::exchange(requests_[kind], nullptr);
  }
  // Whoever takes the handle first wins: a task that has not started yet finds it gone
  // and does nothing. No wait for a running task, so callers may hold their own locks
  // (auth-state listeners call in from a notification pass, which others wait for).
  if (previous) {
    const FutureHandle superseded = previous->Take();
    if (superseded.is_valid()) {
      future_api_.Complete(superseded, kUserSecureErrorSuperseded, kSupersededMessage);
    }
  }
  std::lock_guard<std::mutex> lock(requests_mutex_);
  requests_[kind] = std::move(pending);
}

template <typename T>
Future<T> UserSecureManager::Start(int kind, const std::string& key, const std::string& data) {
  const TypedFutureHandle<T> handle = future_api_.Alloc<T>(kind);
  Future<T> future = future_api_.MakeFuture(handle);
  auto pending = std::make_shared<PendingRequest>();
  pending->key = key;
  pending->data = data;
  pending->future_handle = handle.get();

  auto task = [safe = safe_this_, pending, backend = backend_.get(), kind] {
    SafeReference<UserSecureManager>::Lock lock(safe);
    UserSecureManager* manager = lock.get();
    if (manager == nullptr) return;
    // Destroyed here, under the lock, so never while the manager tears its api down.
    const TypedFutureHandle<T> typed(pending->Take());
    if (!typed.get().is_valid()) return;
    ReferenceCountedFutureImpl& api = manager->future_api_;
    switch (kind) {
      case kUserSecureFnLoad:
        if constexpr (std::is_same_v<T, std::string>) {
          const std::string text = backend->LoadUserData(pending->key);
          if (text.empty()) {
            api.Complete(typed, kUserSecureErrorNoData, NoDataMessage(pending->key).c_str());
          } else {
            api.CompleteWithResult(typed, kUserSecureErrorNone, "", text);
          }
        }
        break;
      case kUserSecureFnSave:
        backend->SaveUserData(pending->key, pending->data);
        api.Complete(typed, kUserSecureErrorNone, "");
        break;
      case kUserSecureFnDelete:
        backend->DeleteUserData(pending->key);
        api.Complete(typed, kUserSecureErrorNone, "");
        break;
      default:
        backend->DeleteAllData();
        api.Complete(typed, kUserSecureErrorNone, "");
        break;
    }
  };

  // The previous request is superseded before this one is queued, so it can never run
  // after its replacement.
  std::shared_ptr<PendingRequest> remembered = pending;
  Remember(kind, std::move(remembered));
  const RequestHandle request = scheduler_->Schedule(std::function<void()>(std::move(task)));
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    pending->request = request;
  }
  return future;
}

Future<std::string> UserSecureManager::LoadUserData(const std::string& key) {
  return Start<std::string>(kUserSecureFnLoad, key, std::string());
}

Future<void> UserSecureManager::SaveUserData(const std::string& key, const std::string& data) {
  return Start<void>(kUserSecureFnSave, key, data);
}

Future<void> UserSecureManager::DeleteUserData(const std::string& key) {
  return Start<void>(kUserSecureFnDelete, key, std::string());
}

Future<void> UserSecureManager::DeleteAllData() {
  return Start<void>(kUserSecureFnDeleteAll, std::string(), std::string());
}

}  // namespace nimbus::app::secure
