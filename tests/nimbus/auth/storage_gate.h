// Holds the shared secure-storage worker, so an Auth's start-up load stays pending for as
// long as a test needs.
#pragma once

#include <memory>
#include <string>

#include "nimbus/sched/semaphore.h"
#include "nimbus/secure/user_secure_internal.h"
#include "nimbus/secure/user_secure_manager.h"

namespace nimbus::auth::testing {

// Construction blocks until the worker is held; storage requests made meanwhile queue
// behind it. Open releases it (the destructor too).
class StorageGate {
 public:
  StorageGate() : manager_(std::make_unique<Backend>(&entered_, &open_)) {
    blocked_ = manager_.LoadUserData("gate");
    held_ = entered_.TimedWait(30000);
  }
  ~StorageGate() { Open(); }
  StorageGate(const StorageGate&) = delete;
  StorageGate& operator=(const StorageGate&) = delete;

  bool held() const { return held_; }
  void Open() {
    if (opened_) return;
    opened_ = true;
    open_.Post();
  }

 private:
  class Backend : public app::secure::UserSecureInternal {
   public:
    Backend(Semaphore* entered, Semaphore* open) : entered_(entered), open_(open) {}
    std::string LoadUserData(const std::string&) override {
      entered_->Post();
      (void)open_->TimedWait(30000);
      return {};
    }
    void SaveUserData(const std::string&, const std::string&) override {}
    void DeleteUserData(const std::string&) override {}
    void DeleteAllData() override {}

   private:
    Semaphore* entered_;
    Semaphore* open_;
  };

  Semaphore entered_{0};
  Semaphore open_{0};
  bool held_ = false;
  bool opened_ = false;
  // Declared last: its destructor waits for the held load, which Open has let finish.
  app::secure::UserSecureManager manager_;
  Future<std::string> blocked_;
};

}  // namespace nimbus::auth::testing
