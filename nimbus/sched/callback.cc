// Callbacks and the reference-counted callback queue module.
#include "nimbus/sched/callback.h"

#include <list>
#include <mutex>
#include <thread>

#include "nimbus/log/log.h"
#include "nimbus/sched/semaphore.h"

namespace nimbus {

// Runs queued callbacks on whichever thread calls PollCallbacks. One process-wide module state
// holds the reference count, the current queue and the dispatching thread's id. Each queued entry
// holds a module reference, so the queue outlives its owner's Terminate while work is pending, and
// draining the queue gives those references back in bulk. AddBlockingCallback builds on this by
// wrapping the work so that its destruction, after a run or a drop, wakes the waiting thread.
Callback::~Callback() = default;

CallbackStdFunction::CallbackStdFunction(std::function<void()> function)
    : function_(std::move(function)) {}

void CallbackStdFunction::Run() {
  // Calling an empty std::function would throw, so an empty one does nothing.
  if (function_) function_();
}

BlockingCallback::BlockingCallback(std::unique_ptr<Callback> callback, Semaphore* done)
    : callback_(std::move(callback)), done_(done) {}

BlockingCallback::~BlockingCallback() {
  // Deleted before the post: once released, the waiter may leave the scope that the callback's
  // captures refer to.
  callback_.reset();
  if (done_ != nullptr) done_->Post();
}

void BlockingCallback::Run() {
  if (callback_) callback_->Run();
}

namespace callback {

struct CallbackEntry {
  // Null once the entry has run or been removed; PollCallbacks then skips the run.
  std::unique_ptr<Callback> callback;
  std::shared_ptr<std::mutex> execution_mutex;
  bool executing = false;  // guarded by *execution_mutex
};

namespace {

struct CallbackQueue {
  std::list<CallbackEntryHandle> entries;  // guarded by list_mutex
  std::mutex list_mutex;
  // Shared with each entry, so a handle that outlives the queue can still lock it.
  std::shared_ptr<std::mutex> execution_mutex =
      std::make_shared<std::mutex>();
};

struct ModuleState {
  std::mutex mutex;
  int reference_count = 0;
  std::shared_ptr<CallbackQueue> queue;
  std::thread::id dispatch_thread;
  bool dispatch_thread_known = false;
};

// Never destroyed: apps may be torn down from static destructors.
ModuleState& Module() {
  static ModuleState* state = new ModuleState();
  return *state;
}

// The live queue (null when uninitialised), kept alive for the caller.
std::shared_ptr<CallbackQueue> Queue() {
  ModuleState& module = Module();
  std::lock_guard<std::mutex> lock(module.mutex);
  return module.queue;
}

bool OnDispatchThread() {
  ModuleState& module = Module();
  std::lock_guard<std::mutex> lock(module.mutex);
  return module.dispatch_thread_known && module.dispatch_thread == std::this_thread::get_id();
}

// Drops `count` references at once, clamping at 0. The call that reaches 0 detaches the queue
// under the module lock and empties it after letting that lock go.
void ReleaseReferences(int count) {
  ModuleState& module = Module();
  std::shared_ptr<CallbackQueue> detached;
  {
    std::lock_guard<std::mutex> lock(module.mutex);
    if (module.reference_count == 0) {
      LogWarning("Callback module already shut down");
      return;
    }
    module.reference_count -= count;
    if (module.reference_count < 0) {
      LogDebug("WARNING: Callback module ref count = %d", module.reference_count);
      module.reference_count = 0;
    }
    if (module.reference_count != 0) return;
    detached = std::move(module.queue);
    // A later Initialize must not treat the old polling thread as the dispatcher.
    module.dispatch_thread_known = false;
  }
  std::list<CallbackEntryHandle> dropped;
  {
    std::lock_guard<std::mutex> lock(detached->list_mutex);
    if (!detached->entries.empty()) {
      LogWarning("Callback dispatcher shut down with %d pending callbacks",
                 static_cast<int>(detached->entries.size()));
    }
    dropped.swap(detached->entries);
  }
  // Dropped entries are destroyed here, unrun, outside every module lock: a dropped
  // BlockingCallback releases its waiter.
}

// Initialize for a caller that holds the module lock.
void InitializeLocked(ModuleState& module) {
  if (module.reference_count == 0) module.queue = std::make_shared<CallbackQueue>();
  ++module.reference_count;
}

}  // namespace

void Initialize() {
  ModuleState& module = Module();
  std::lock_guard<std::mutex> lock(module.mutex);
  InitializeLocked(module);
}

void Terminate(bool flush) {
  int removed = 0;
  std::list<CallbackEntryHandle> dropped;
  if (flush) {
    if (std::shared_ptr<CallbackQueue> queue = Queue()) {
      std::lock_guard<std::mutex> lock(queue->list_mutex);
      removed = static_cast<int>(queue->entries.size());
      dropped.swap(queue->entries);
    }
  }
  // Destroyed with no lock held, since a callback's destructor may call back into this module.
  dropped.clear();
  // One reference per dropped entry plus the caller's own: with 1 owner and 2 queued entries the
  // count is 3, and a flush releases 3.
  ReleaseReferences(removed + 1);
}

bool IsInitialized() {
  ModuleState& module = Module();
  std::lock_guard<std::mutex> lock(module.mutex);
  return module.reference_count > 0;
}

CallbackEntryHandle AddCallback(std::unique_ptr<Callback> callback) {
  std::shared_ptr<CallbackQueue> queue;
  {
    ModuleState& module = Module();
    std::lock_guard<std::mutex> lock(module.mutex);
    // The entry's own reference, taken under the same lock that reads the queue, so the queue
    // cannot be null here.
    InitializeLocked(module);
    queue = module.queue;
  }
  auto entry = std::make_shared<CallbackEntry>();
  entry->callback = std::move(callback);
  entry->execution_mutex = queue->execution_mutex;
  std::lock_guard<std::mutex> lock(queue->list_mutex);
  queue->entries.push_back(entry);
  return entry;
}

void AddCallbackWithThreadCheck(std::unique_ptr<Callback> callback) {
  if (OnDispatchThread()) {
    if (callback) callback->Run();
    return;
  }
  AddCallback(std::move(callback));
}

void AddBlockingCallback(std::unique_ptr<Callback> callback) {
  // Waiting here would deadlock, because this is the thread that has to run the callback.
  if (OnDispatchThread()) {
    if (callback) callback->Run();
    return;
  }
  Semaphore done(0);
  AddCallback(std::make_unique<BlockingCallback>(std::move(callback), &done));
  done.Wait();
}

void RemoveCallback(const CallbackEntryHandle& entry) {
  if (!entry || !IsInitialized()) return;
  Initialize();
  if (std::shared_ptr<CallbackQueue> queue = Queue()) {
    // Outlives both locks below, so the callback's destructor runs unlocked.
    std::unique_ptr<Callback> removed;
    {
      std::lock_guard<std::mutex> list_lock(queue->list_mutex);
      std::lock_guard<std::mutex> exec_lock(*entry->execution_mutex);
      // The emptied entry stays queued and keeps its reference until it is polled or dropped.
      if (!entry->executing) removed = std::move(entry->callback);
    }
  }
  ReleaseReferences(1);
}

int PollCallbacks() {
  if (!IsInitialized()) return 0;
  // Keeps the queue alive even if a callback calls Terminate during the poll.
  Initialize();
  {
    ModuleState& module = Module();
    std::lock_guard<std::mutex> lock(module.mutex);
    module.dispatch_thread = std::this_thread::get_id();
    module.dispatch_thread_known = true;
  }
  std::shared_ptr<CallbackQueue> queue = Queue();
  int dispatched = 0;
  std::unique_lock<std::mutex> list_lock(queue->list_mutex);
  // Rechecked after each run, so callbacks queued by a running callback are served in this same
  // poll.
  while (!queue->entries.empty()) {
    CallbackEntryHandle entry = std::move(queue->entries.front());
    queue->entries.pop_front();
    list_lock.unlock();
    std::unique_lock<std::mutex> exec_lock(*entry->execution_mutex);
    if (entry->callback) {
      // With the flag set the lock can be let go during Run, so a callback may call RemoveCallback
      // on its own entry without deadlock or being deleted mid-run.
      entry->executing = true;
      exec_lock.unlock();
      entry->callback->Run();
      exec_lock.lock();
      entry->executing = false;
      // Destroyed at the end of this block, after the unlock and before the list lock is retaken.
      std::unique_ptr<Callback> finished = std::move(entry->callback);
      exec_lock.unlock();
    } else {
      exec_lock.unlock();
    }
    list_lock.lock();
    // Emptied entries count too, as each still holds a reference.
    ++dispatched;
  }
  list_lock.unlock();
  ReleaseReferences(dispatched + 1);
  return dispatched;
}

}  // namespace callback
}  // namespace nimbus
