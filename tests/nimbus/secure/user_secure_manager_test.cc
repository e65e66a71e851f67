// Tests for UserSecureManager: futures, order on the shared worker, superseded requests.
#include "nimbus/secure/user_secure_manager.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: the SDK's wincred.h uses its types.
#include <wincred.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "win32_test_hooks.h"

namespace nimbus::app::secure {
namespace {

namespace fs = std::filesystem;

// Waits until `future` is no longer pending.
void Await(const FutureBase& future) {
  // The callback refers to this local promise, which is valid because the function does not return
  // before it is set. It relies on OnCompletion also firing for a future that has already
  // finished; otherwise the wait would hang.
  std::promise<void> done;
  future.OnCompletion([&done](const FutureBase&) { done.set_value(); });
  done.get_future().wait();
}

// A back end over a map that records each call and can hold the worker at a gate.
class RecordingBackend : public UserSecureInternal {
 public:
  // State common to several back ends, so calls gives one order across managers. Tests declare it
  // before the managers, so that it is destroyed after them.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;  // guarded by mutex
    bool gate_closed = false;        // guarded by mutex
    bool waiting_at_gate = false;    // guarded by mutex
    std::map<std::string, std::string> values;  // guarded by mutex

    // No notification is needed, since no thread waits for the gate to close.
    void Close() {
      std::lock_guard<std::mutex> lock(mutex);
      gate_closed = true;
    }
    void Open() {
      std::lock_guard<std::mutex> lock(mutex);
      gate_closed = false;
      changed.notify_all();
    }
    // Call Close first. With the gate open, Record sets and clears waiting_at_gate under one hold
    // of the mutex, so this wait would never see it. Once it returns with the gate closed, the
    // worker is stuck inside a back end call and later requests pile up behind it.
    void AwaitWaiting() {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [this] { return waiting_at_gate; });
    }
  };

  RecordingBackend(std::string name, Shared* shared) : name_(std::move(name)), shared_(shared) {}

  std::string LoadUserData(const std::string& key) override {
    // Record has let go of the mutex when it returns. Calling it with the lock already held would
    // deadlock, as std::mutex is not recursive.
    Record("load " + key);
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->values.find(key);
    // A missing key and a stored empty string look the same to the caller.
    return it == shared_->values.end() ? std::string() : it->second;
  }
  void SaveUserData(const std::string& key, const std::string& data) override {
    Record("save " + key);
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->values[key] = data;
  }
  void DeleteUserData(const std::string& key) override {
    Record("delete " + key);
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->values.erase(key);
  }
  void DeleteAllData() override {
    Record("delete all");
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->values.clear();
  }

 private:
  void Record(const std::string& call) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // Listed before the wait, so a call held at the gate already appears in calls.
    shared_->calls.push_back(name_ + ": " + call);
    shared_->waiting_at_gate = true;
    // The test thread and the worker wait on the same condition variable for different conditions,
    // hence notify_all.
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [this] { return !shared_->gate_closed; });
    shared_->waiting_at_gate = false;
  }

  std::string name_;
  Shared* shared_;
};

TEST(UserSecureManagerTest, CredentialStoreRoundTripThroughFutures) {
  const std::string folder = velmora::testing::MakeTempDir("manager-test");
  ASSERT_FALSE(folder.empty());
  const fs::path root = folder;
  // Set before the manager exists, and reset only after the inner block has destroyed it, so its
  // work stays inside the temporary folder.
  win32_stub::SetCredentialStoreFolderForTesting((root / "store").wstring().c_str());
  {
    UserSecureManager manager("auth", "my.pkg.demo");
    // Larger than the 2560 bytes that one Windows credential blob may hold, so the round trip
    // covers a value that cannot fit in a single credential.
    const std::string value(6000, 'v');
    Future<void> saved = manager.SaveUserData("__NIMAPP_DEFAULT", value);
    Await(saved);
    EXPECT_EQ(saved.error(), kUserSecureErrorNone);

    Future<std::string> loaded = manager.LoadUserData("__NIMAPP_DEFAULT");
    Await(loaded);
    EXPECT_EQ(loaded.error(), kUserSecureErrorNone);
    // Fatal, because the next check dereferences the pointer.
    ASSERT_NE(loaded.result(), nullptr);
    EXPECT_EQ(*loaded.result(), value);

    Await(manager.DeleteUserData("__NIMAPP_DEFAULT"));
    Future<std::string> missing = manager.LoadUserData("__NIMAPP_DEFAULT");
    Await(missing);
    EXPECT_EQ(missing.error(), kUserSecureErrorNoData);
    // A failed load still carries a result: an empty string, not a null pointer.
    EXPECT_EQ(*missing.result(), "");
    EXPECT_EQ(missing.error_message(),
              "Failed to read user data for app (__NIMAPP_DEFAULT).  This could happen if the "
              "current user doesn't have access to the keystore, the keystore has been "
              "corrupted or the app intentionally deleted the stored data.");

    // Gives DeleteAllData something to remove, so the failed load afterwards proves the wipe.
    Await(manager.SaveUserData("other", "x"));
    Future<void> wiped = manager.DeleteAllData();
    Await(wiped);
    EXPECT_EQ(wiped.error(), kUserSecureErrorNone);
    Future<std::string> after_wipe = manager.LoadUserData("other");
    Await(after_wipe);
    EXPECT_EQ(after_wipe.error(), kUserSecureErrorNoData);
  }
  win32_stub::SetCredentialStoreFolderForTesting(nullptr);
  fs::remove_all(root);
}

TEST(UserSecureManagerTest, SupersededRequestCompletesWithErrorAndNeverRuns) {
  RecordingBackend::Shared shared;
  // No lock is needed yet, as no manager has been given this state.
  shared.values["k"] = "stored";
  UserSecureManager manager(std::make_unique<RecordingBackend>("m", &shared));

  shared.Close();
  Future<void> blocker = manager.SaveUserData("block", "x");
  shared.AwaitWaiting();  // the worker is held inside the save

  // Both loads queue behind the held save. The second replaces the first because they are the same
  // kind of request on the same manager.
  Future<std::string> first = manager.LoadUserData("k");
  Future<std::string> second = manager.LoadUserData("k");
  // The first never started: it is finished at once, not left pending.
  EXPECT_EQ(first.status(), kFutureStatusComplete);
  EXPECT_EQ(first.error(), kUserSecureErrorSuperseded);
  EXPECT_EQ(first.error_message(), UserSecureManager::kSupersededMessage);
  EXPECT_EQ(*first.result(), "");
  // Other kinds are not affected.
  Future<void> deleted = manager.DeleteUserData("gone");
  // The replacement cannot have run while the worker is held, so it must still be pending.
  EXPECT_EQ(second.status(), kFutureStatusPending);

  shared.Open();
  Await(second);
  Await(deleted);
  EXPECT_EQ(second.error(), kUserSecureErrorNone);
  EXPECT_EQ(*second.result(), "stored");
  EXPECT_EQ(blocker.error(), kUserSecureErrorNone);
  std::lock_guard<std::mutex> lock(shared.mutex);
  // A single "load k" shows that the superseded request never reached the back end.
  EXPECT_EQ(shared.calls, (std::vector<std::string>{"m: save block", "m: load k", "m: delete gone"}));
}

TEST(UserSecureManagerTest, ManagersShareOneWorkerInRequestOrder) {
  RecordingBackend::Shared shared;
  UserSecureManager a(std::make_unique<RecordingBackend>("a", &shared));
  UserSecureManager b(std::make_unique<RecordingBackend>("b", &shared));
  shared.Close();
  Future<void> first = a.SaveUserData("1", "x");
  shared.AwaitWaiting();
  // The same kind of request as the one a is running, but on another manager, so neither
  // supersedes the other.
  Future<void> second = b.SaveUserData("2", "x");
  Future<void> third = a.DeleteUserData("3");
  Future<void> fourth = b.DeleteAllData();
  shared.Open();
  // Waiting for the last request is enough: one worker takes them in order, so the first three
  // must be complete by then.
  Await(fourth);
  for (const Future<void>* f : {&first, &second, &third}) {
    EXPECT_EQ(f->status(), kFutureStatusComplete);
  }
  std::lock_guard<std::mutex> lock(shared.mutex);
  EXPECT_EQ(shared.calls, (std::vector<std::string>{"a: save 1", "b: save 2", "a: delete 3",
                                                    "b: delete all"}));
}

TEST(UserSecureManagerTest, DestroyedManagerDropsQueuedLoad) {
  RecordingBackend::Shared shared;
  // Occupies the shared worker, and outlives the other manager so that the worker is still needed
  // after that one is gone.
  UserSecureManager keeper(std::make_unique<RecordingBackend>("keeper", &shared));
  // Declared outside the block so that its status can be read after its manager is destroyed.
  Future<std::string> queued;
  shared.Close();
  Future<void> running = keeper.SaveUserData("hold", "x");
  shared.AwaitWaiting();
  {
    UserSecureManager doomed(std::make_unique<RecordingBackend>("doomed", &shared));
    queued = doomed.LoadUserData("never");
  }
  // Its future is detached with its api; the worker carries on for the other manager.
  EXPECT_EQ(queued.status(), kFutureStatusInvalid);
  shared.Open();
  Future<void> after = keeper.DeleteUserData("later");
  // This request was queued after the dropped load, so once it completes, a surviving load would
  // already be in calls.
  Await(after);
  std::lock_guard<std::mutex> lock(shared.mutex);
  EXPECT_EQ(shared.calls, (std::vector<std::string>{"keeper: save hold", "keeper: delete later"}));
}

// The last save before shutdown is the user the next run restores.
TEST(UserSecureManagerTest, SaveQueuedBeforeDestructionIsOnDisk) {
  const std::string folder = velmora::testing::MakeTempDir("manager-test");
  ASSERT_FALSE(folder.empty());
  const fs::path root = folder;
  win32_stub::SetCredentialStoreFolderForTesting((root / "store").wstring().c_str());
  {
    RecordingBackend::Shared shared;
    UserSecureManager keeper(std::make_unique<RecordingBackend>("keeper", &shared));
    shared.Close();
    Future<void> running = keeper.SaveUserData("hold", "x");
    shared.AwaitWaiting();  // everything below queues behind this
    // Declared outside the block because the thread may still be running while doomed is
    // destroyed, and is joined after that.
    std::thread release;
    {
      // Uses the real credential store while keeper uses the recording back end; both still queue
      // on the same worker.
      UserSecureManager doomed("auth", "my.pkg.demo");
      (void)doomed.SaveUserData("__NIMAPP_DEFAULT", "first");
      (void)doomed.DeleteUserData("other");
      (void)doomed.SaveUserData("__NIMAPP_DEFAULT", "last");  // supersedes "first"
      // Opens the gate from another thread, so a destructor that waits for its queued save can
      // finish while this thread is inside it.
      release = std::thread([&shared] { shared.Open(); });
    }
    release.join();
    Await(running);

    // A fresh manager with the same arguments sees only what reached the store, so it stands in
    // for the next run of the program.
    UserSecureManager reader("auth", "my.pkg.demo");
    Future<std::string> loaded = reader.LoadUserData("__NIMAPP_DEFAULT");
    Await(loaded);
    EXPECT_EQ(loaded.error(), kUserSecureErrorNone);
    ASSERT_NE(loaded.result(), nullptr);
    // Unlike a queued load, the queued save survived its manager, and the superseded "first" did
    // not win.
    EXPECT_EQ(*loaded.result(), "last");
  }
  win32_stub::SetCredentialStoreFolderForTesting(nullptr);
  fs::remove_all(root);
}

TEST(UserSecureManagerTest, FinishQueuedWorkWaitsForEarlierRequests) {
  EXPECT_TRUE(UserSecureManager::FinishQueuedWork(std::chrono::milliseconds(0)))
      << "no manager: nothing to wait for";
  RecordingBackend::Shared shared;
  UserSecureManager manager(std::make_unique<RecordingBackend>("m", &shared));
  shared.Close();
  Future<void> held = manager.SaveUserData("held", "x");
  shared.AwaitWaiting();
  Future<void> queued = manager.DeleteUserData("queued");
  // A wedged worker: the wait gives up at its bound.
  EXPECT_FALSE(UserSecureManager::FinishQueuedWork(std::chrono::milliseconds(20)));
  shared.Open();
  // The minute only limits a hang; the call returns as soon as the earlier requests are done.
  EXPECT_TRUE(UserSecureManager::FinishQueuedWork(std::chrono::minutes(1)));
  // Checked without Await, to show that the request had completed before FinishQueuedWork
  // returned.
  EXPECT_EQ(queued.status(), kFutureStatusComplete);
}

}  // namespace
}  // namespace nimbus::app::secure
