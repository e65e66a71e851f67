// Win32 stand-in: mutex objects. A named mutex is a lock file in the credential store
// folder, held with flock, so every process using that folder shares it.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/credential_store.h"
#include "platform/win32/unique_fd.h"
#include "win32_sync.h"

namespace {

using win32_stub::internal::Fd;
using Clock = std::chrono::steady_clock;

// Byte 0 of a lock file is '1' while an owner holds it: the next owner that finds it so
// knows the previous one ended without releasing (flock goes with the process, the byte
// stays). Byte 1 is written after every release, only to wake waiters watching the file.
constexpr off_t kHeldOffset = 0;
constexpr off_t kWakeOffset = 1;
// Waiters also try again this often: an owner that ended writes nothing.
constexpr std::chrono::milliseconds kRetryInterval(50);
// The longest object name the system can hold (a counted string of 16-bit units).
constexpr std::size_t kMaxNameLength = 32767;

enum class Taken { kTaken, kAbandoned, kTimedOut, kFailed };

bool WriteByte(int fd, char value, off_t offset) {
  return ::pwrite(fd, &value, 1, offset) == 1;
}

// The lock file of one mutex name, held by at most one thread of this process at a time
// (the object's own state sees to that).
class LockFile {
 public:
  LockFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // Takes the file lock, waiting until `deadline` (none: no bound). Blocks.
  Taken Take(std::optional<Clock::time_point> deadline) const {
    int tried = TryLock();
    if (tried != 0) return tried > 0 ? MarkHeld() : Taken::kFailed;
    if (deadline && Clock::now() >= *deadline) return Taken::kTimedOut;
    // Watch before trying again, so a release between the two is not missed.
    // Without a watch the retries alone remain.
    Fd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const int watch =
        notify.get() >= 0 && ::inotify_add_watch(notify.get(), path_.c_str(), IN_MODIFY) >= 0
            ? notify.get()
            : -1;
    for (;;) {
      tried = TryLock();
      if (tried != 0) return tried > 0 ? MarkHeld() : Taken::kFailed;
      auto wait = kRetryInterval;
      if (deadline) {
        const auto now = Clock::now();
        if (now >= *deadline) return Taken::kTimedOut;
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
      }
      pollfd ready{watch, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(wait.count()));  // a negative fd just waits
      char events[4096];
      while (watch >= 0 && ::read(watch, events, sizeof(events)) > 0) {
      }
    }
  }

  // Releases the file lock; `abandoned` leaves the held mark for the next owner to find.
  void Release(bool abandoned) const {
    if (!abandoned) WriteByte(fd_.get(), '0', kHeldOffset);
    ::flock(fd_.get(), LOCK_UN);
    WriteByte(fd_.get(), 'w', kWakeOffset);
  }

 private:
  // 1 taken, 0 held elsewhere, -1 failed.
  int TryLock() const {
    for (;;) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return 1;
      if (errno == EWOULDBLOCK) return 0;
      if (errno != EINTR) return -1;
    }
  }

  Taken MarkHeld() const {
    char held = '0';
    const bool was_held = ::pread(fd_.get(), &held, 1, kHeldOffset) == 1 && held == '1';
    if (!WriteByte(fd_.get(), '1', kHeldOffset)) {
      ::flock(fd_.get(), LOCK_UN);
      return Taken::kFailed;
    }
    return was_held ? Taken::kAbandoned : Taken::kTaken;
  }

  Fd fd_;
  std::string path_;
};

struct MutexObject {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id owner;   // meaningful while count > 0
  std::uint32_t count = 0;  // the owner's recursion count
  bool taking = false;      // a thread of this process is taking the lock file
  bool abandoned = false;   // unnamed: the owner thread ended while owning
  std::unique_ptr<LockFile> file;  // named mutexes only
  std::string key;                 // lock file path; empty when unnamed
  std::size_t handles = 0;         // guarded by the table's mutex
};

struct ObjectTable {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<MutexObject>> handles;
  std::map<std::string, std::shared_ptr<MutexObject>> named;
  std::uintptr_t next_handle = 0x1000;  // never reused, so a stale handle stays invalid
};

ObjectTable& Table() {
  static ObjectTable* table = new ObjectTable();  // never destroyed: used at thread exit
  return *table;
}

// The mutexes the current thread owns; a thread that ends owning one abandons it.
class OwnedByThread {
 public:
  OwnedByThread() = default;
  OwnedByThread(const OwnedByThread&) = delete;
  OwnedByThread& operator=(const OwnedByThread&) = delete;
  ~OwnedByThread() {
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& object : objects_) {
      std::lock_guard<std::mutex> lock(object->mutex);
      if (object->count == 0 || object->owner != self) continue;
      object->count = 0;
      if (object->file) {
        object->file->Release(/*abandoned=*/true);
      } else {
        object->abandoned = true;
      }
      object->changed.notify_all();
    }
  }
  void Add(std::shared_ptr<MutexObject> object) { objects_.push_back(std::move(object)); }
  void Remove(const MutexObject* object) {
    objects_.erase(std::remove_if(objects_.begin(), objects_.end(),
                                  [object](const auto& o) { return o.get() == object; }),
                   objects_.end());
  }

 private:
  std::vector<std::shared_ptr<MutexObject>> objects_;
};

thread_local OwnedByThread t_owned;

std::shared_ptr<MutexObject> Find(HANDLE handle) {
  ObjectTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.handles.end() ? nullptr : it->second;
}

// Makes the calling thread the owner; the object's mutex is held.
void TakeOwnership(const std::shared_ptr<MutexObject>& object) {
  object->owner = std::this_thread::get_id();
  object->count = 1;
  t_owned.Add(object);
}

HANDLE AddHandleLocked(ObjectTable* table, std::shared_ptr<MutexObject> object) {
  const std::uintptr_t value = table->next_handle;
  table->next_handle += 4;
  ++object->handles;
  table->handles.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES /*MutexAttributes*/, BOOL InitialOwner,
                           LPCWSTR Name) {
  std::wstring name;
  if (Name != nullptr) {
    while (name.size() <= kMaxNameLength && Name[name.size()] != 0) {
      name.push_back(Name[name.size()]);
    }
    if (name.size() > kMaxNameLength) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
  }
  ObjectTable& table = Table();
  if (name.empty()) {
    auto object = std::make_shared<MutexObject>();
    if (InitialOwner) TakeOwnership(object);
    std::lock_guard<std::mutex> lock(table.mutex);
    SetLastError(ERROR_SUCCESS);
    return AddHandleLocked(&table, std::move(object));
  }
  int fd = -1;
  std::string path;
  const DWORD error = win32_stub::internal::OpenMutexLockFile(name, &fd, &path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(table.mutex);
  if (const auto it = table.named.find(path); it != table.named.end()) {
    ::close(fd);
    SetLastError(ERROR_ALREADY_EXISTS);
    return AddHandleLocked(&table, it->second);
  }
  auto object = std::make_shared<MutexObject>();
  object->file = std::make_unique<LockFile>(fd, path);
  object->key = path;
  DWORD result = ERROR_SUCCESS;
  if (InitialOwner) {
    switch (object->file->Take(Clock::now())) {
      case Taken::kTaken:
      case Taken::kAbandoned: {  // its owner's process is gone: the object is new here
        std::lock_guard<std::mutex> object_lock(object->mutex);
        TakeOwnership(object);
        break;
      }
      case Taken::kTimedOut:
        // Held by another process: the object existed already, and Windows grants nothing.
        result = ERROR_ALREADY_EXISTS;
        break;
      case Taken::kFailed:
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
  }
  table.named.emplace(path, object);
  SetLastError(result);
  return AddHandleLocked(&table, std::move(object));
}

DWORD WINAPI WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  const std::shared_ptr<MutexObject> object = Find(Handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::optional<Clock::time_point> deadline;
  if (Milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(Milliseconds);
  std::unique_lock<std::mutex> lock(object->mutex);
  if (object->count > 0 && object->owner == std::this_thread::get_id()) {
    ++object->count;
    return WAIT_OBJECT_0;
  }
  const auto available = [&object] { return object->count == 0 && !object->taking; };
  if (deadline) {
    if (!object->changed.wait_until(lock, *deadline, available)) return WAIT_TIMEOUT;
  } else {
    object->changed.wait(lock, available);
  }
  bool abandoned = false;
  if (object->file) {
    object->taking = true;
    lock.unlock();
    const Taken taken = object->file->Take(deadline);
    lock.lock();
    object->taking = false;
    if (taken == Taken::kTimedOut || taken == Taken::kFailed) {
      object->changed.notify_all();
      if (taken == Taken::kTimedOut) return WAIT_TIMEOUT;
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    abandoned = taken == Taken::kAbandoned;
  } else {
    abandoned = std::exchange(object->abandoned, false);
  }
  TakeOwnership(object);
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

BOOL WINAPI ReleaseMutex(HANDLE Mutex) {
  const std::shared_ptr<MutexObject> object = Find(Mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(object->mutex);
  if (object->count == 0 || object->owner != std::this_thread::get_id()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--object->count == 0) {
    if (object->file) object->file->Release(/*abandoned=*/false);
    t_owned.Remove(object.get());
    object->changed.notify_all();
  }
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE Object) {
  ObjectTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.handles.find(reinterpret_cast<std::uintptr_t>(Object));
  if (it == table.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::shared_ptr<MutexObject> object = std::move(it->second);
  table.handles.erase(it);
  if (--object->handles > 0 || object->key.empty()) return TRUE;
  // An owned object stays (with its file lock) until its owner thread ends.
  std::lock_guard<std::mutex> object_lock(object->mutex);
  if (object->count == 0 && !object->taking) table.named.erase(object->key);
  return TRUE;
}
