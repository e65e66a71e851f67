// Callbacks and the process-wide, reference-counted callback queue module.
#pragma once

#include <functional>
#include <memory>

namespace nimbus {

class Semaphore;

// A unit of work. Run may be called once or, for repeating schedules, many times.
class Callback {
 public:
  virtual ~Callback();
  virtual void Run() = 0;
};

// Runs a function object with no arguments.
class CallbackStdFunction : public Callback {
 public:
  explicit CallbackStdFunction(std::function<void()> function);
  void Run() override;

 private:
  std::function<void()> function_;
};

// Runs the wrapped callback; when destroyed (run or dropped) it deletes the wrapped
// callback and then posts `done` once, so a waiter is always released. `done` must
// outlive this object.
class BlockingCallback : public Callback {
 public:
  BlockingCallback(std::unique_ptr<Callback> callback, Semaphore* done);
  ~BlockingCallback() override;
  void Run() override;

 private:
  std::unique_ptr<Callback> callback_;
  Semaphore* done_;
};

namespace callback {

// A queued callback, shared by the queue and the holder of its handle.
struct CallbackEntry;
using CallbackEntryHandle = std::shared_ptr<CallbackEntry>;

// Takes one module reference, creating the queue when the count goes from 0 to 1.
void Initialize();
// Releases one reference; with `flush` every queued callback is first dropped unrun
// (each of those releases its own reference too). When the count reaches 0 the queue is
// freed; callbacks still in it are dropped unrun with a warning.
void Terminate(bool flush);
// True while at least one reference is held.
bool IsInitialized();

// Queues `callback` (taking a module reference for it) for the next PollCallbacks.
// Returns a handle usable with RemoveCallback. Any thread; never blocks for long.
CallbackEntryHandle AddCallback(std::unique_ptr<Callback> callback);
// On the dispatching thread runs and deletes `callback` at once; else AddCallback.
void AddCallbackWithThreadCheck(std::unique_ptr<Callback> callback);
// On the dispatching thread runs it at once; else queues it and blocks until it has
// run or been dropped (PollCallbacks on another thread, RemoveCallback or Terminate).
void AddBlockingCallback(std::unique_ptr<Callback> callback);
// Deletes the entry's callback unless it is running; the entry is then skipped.
void RemoveCallback(const CallbackEntryHandle& entry);
// Makes the calling thread the dispatching thread and runs every queued callback in
// order, with no module lock held. Returns the number of entries taken from the queue.
int PollCallbacks();

}  // namespace callback
}  // namespace nimbus
