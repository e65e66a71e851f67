// Auth lifecycle, registry, listeners and function-registry hooks.
#include "nimbus/auth/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nimbus/auth/jobs/auth_job.h"
#include "nimbus/auth/function_registry_hooks.h"
#include "nimbus/auth/refresh/token_refresh_worker.h"
#include "nimbus/rest/transport_curl.h"
#include "tests/nimbus/auth/auth_test_support.h"
#include "tests/nimbus/auth/storage_gate.h"
#include "tests/support/log_capture.h"

namespace nimbus::auth::testing {
namespace {

using nimbus::testing::LogCapture;

// Exercises the life of an Auth: creation through GetAuth, lookup by app, listener calls, the
// function-registry hooks and teardown. Each test makes its own named App and deletes the Auth by
// hand, before the App in all but the one test that checks the opposite order. Where a test needs
// the initial load finished it calls CurrentUser first, which waits for it. CountPrefix and
// OrderListener turn log lines and callbacks into values that can be compared exactly, so double
// or missing calls show up.
int CountPrefix(const LogCapture& capture, const std::string& prefix) {
  int n = 0;
  // A search from the back limited to position 0 can match only at the start of the text, so this
  // is a prefix test; its bool adds 0 or 1.
  for (const auto& [level, text] : capture.messages()) n += text.rfind(prefix, 0) == 0;
  return n;
}

// Records which listener ran, in order; may remove a listener from inside its call.
class OrderListener : public AuthStateListener {
 public:
  // The log vector is borrowed and shared by several listeners, so it must outlive them.
  OrderListener(std::string name, std::vector<std::string>* log) : name_(name), log_(log) {}
  void OnAuthStateChanged(Auth* auth) override {
    log_->push_back(name_);
    // The name is logged before the removal, so a pass in which one listener removes another still
    // shows the remover.
    if (remove_ != nullptr) auth->RemoveAuthStateListener(remove_);
  }
  // Null means the call removes nothing; a test sets it between passes.
  AuthStateListener* remove_ = nullptr;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Logs its name, then runs `action` on its first call only.
class ActingListener : public AuthStateListener {
 public:
  ActingListener(std::string name, std::vector<std::string>* log) : name_(name), log_(log) {}
  void OnAuthStateChanged(Auth* auth) override {
    log_->push_back(name_);
    if (action_) std::exchange(action_, nullptr)(auth);
  }
  std::function<void(Auth*)> action_;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Blocks inside its call until let go; says when a call has begun and whether the last
// one has ended.
class BlockingListener : public AuthStateListener {
 public:
  void OnAuthStateChanged(Auth*) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = false;
    }
    entered_.Post();
    const bool released = release_.TimedWait(30000);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = released;
  }
  Semaphore entered_{0};
  Semaphore release_{0};
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  bool ended_ = false;
};

class AuthLifecycleTest : public ::testing::Test {
 protected:
  // A fixture member, so the folder outlives the App and Auth, which are locals of the test
  // bodies.
  nimbus::testing::TempWorkingDirectory cwd_;
};

// Tearing the Auth down while CurrentUser waits for the start-up load releases the caller
// (no user) before anything it touches is freed.
TEST_F(AuthLifecycleTest, TeardownReleasesCurrentUserWaiters) {
  StorageGate gate;  // the stored user never finishes loading
  ASSERT_TRUE(gate.held());
  std::unique_ptr<App> app(App::Create(TestOptions(), "waiting"));
  Auth* auth = Auth::GetAuth(app.get());
  AuthData* data = auth->auth_data();
  Semaphore returned(0);
  std::atomic<bool> valid{true};
  std::thread waiter([&] {
    valid = auth->CurrentUser().is_valid();
    returned.Post();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool waiting = false; !waiting && std::chrono::steady_clock::now() < deadline;) {
    {
      PlainLock lock(data->listeners_mutex);
      waiting = !data->current_user_waiters.empty();
    }
    std::this_thread::yield();
  }
  EXPECT_FALSE(returned.TimedWait(0));
  delete auth;
  EXPECT_TRUE(returned.TimedWait(30000));
  EXPECT_FALSE(valid.load());
  waiter.join();
}

// A promise let go of without an answer (a job dropped unrun, a request that could not
// be made) fails its future: nobody waits for it, teardown included, which would
// otherwise wait out its bound (some ten seconds here) and say so.
TEST_F(AuthLifecycleTest, DroppedPromiseFailsItsFutureAndTeardownDoesNotWaitForIt) {
  LogCapture capture;
  std::unique_ptr<App> app(App::Create(TestOptions(), "dropped"));
  Auth* auth = Auth::GetAuth(app.get());
  AuthData* data = auth->auth_data();
  data->platform->set_request_timeout_ms(1);
  Future<AuthResult> future;
  {
    Promise<AuthResult> promise(data, kAuthFn_SignInAnonymously);
    const Promise<AuthResult> job_copy = promise;
    future = job_copy.future();
  }
  ASSERT_EQ(future.status(), kFutureStatusComplete);
  EXPECT_EQ(future.error(), kAuthErrorFailure);
  EXPECT_EQ(future.error_message(), kPromiseDroppedMessage);
  EXPECT_EQ(auth->SignInAnonymouslyLastResult().error(), kAuthErrorFailure);
  // Let go of on another thread, maybe while teardown already waits for it.
  auto held = std::make_unique<Promise<void>>(data, kAuthFn_SendPasswordResetEmail);
  std::thread holder([&held] { held.reset(); });
  delete auth;
  holder.join();
  EXPECT_EQ(CountPrefix(capture, "Auth: teardown stopped waiting"), 0);
}

TEST_F(AuthLifecycleTest, GetAuthReturnsOneAuthPerAppAndLogsCreationOnce) {
  LogCapture capture;
  std::unique_ptr<App> app(App::Create(TestOptions(), "one"));
  // Starting from -1 shows that the 0 expected below was really written by GetAuth.
  int result = -1;
  Auth* first = Auth::GetAuth(app.get(), &result);
  EXPECT_EQ(result, 0);
  result = -1;
  Auth* second = Auth::GetAuth(app.get(), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Auth::FindAuth(app.get()), first);
  EXPECT_EQ(CountPrefix(capture, "Creating Auth "), 1);

  result = -1;
  EXPECT_EQ(Auth::GetAuth(nullptr, &result), nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(capture.Contains(kLogLevelAssert, "app"));

  EXPECT_FALSE(first->CurrentUser().is_valid());
  delete first;
  EXPECT_EQ(Auth::FindAuth(app.get()), nullptr);
  EXPECT_EQ(CountPrefix(capture, "Deleting Auth "), 1);
  EXPECT_FALSE(app->function_registry()->IsRegistered(kFnAuthGetCurrentToken));
}

TEST_F(AuthLifecycleTest, AppDeletedFirstWarnsAndLeavesAnEmptyAuth) {
  LogCapture capture;
  std::unique_ptr<App> app(App::Create(TestOptions(), "first"));
  Auth* auth = Auth::GetAuth(app.get());
  StateCounter listener;
  auth->AddAuthStateListener(&listener);
  // From here the Auth outlives its App, and the calls below run against an Auth without data.
  app.reset();

  int warnings = 0;
  for (const auto& [level, text] : capture.messages()) {
    warnings += level == kLogLevelWarning && text.find("should be deleted before the App") !=
                                                 std::string::npos;
  }
  EXPECT_EQ(warnings, 1);
  // With the data gone, each call below has to answer with an invalid future or an empty value
  // instead of reaching through this null pointer.
  EXPECT_EQ(auth->auth_data(), nullptr);
  EXPECT_EQ(auth->SignInAnonymously().status(), kFutureStatusInvalid);
  EXPECT_EQ(auth->SignInWithEmailAndPassword("a@b.example", "pw").status(),
            kFutureStatusInvalid);
  EXPECT_EQ(auth->SignInAnonymouslyLastResult().status(), kFutureStatusInvalid);
  EXPECT_FALSE(auth->CurrentUser().is_valid());
  EXPECT_EQ(auth->language_code(), "");
  auth->AddAuthStateListener(&listener);  // ignored
  delete auth;  // the empty Auth is still deletable
}

TEST_F(AuthLifecycleTest, ListenerAddedEarlyIsCalledOnceAndLaterOnesAtOnce) {
  std::unique_ptr<App> app(App::Create(TestOptions(), "early"));
  Auth* auth = Auth::GetAuth(app.get());
  StateCounter early;
  TokenCounter early_token;
  auth->AddAuthStateListener(&early);
  auth->AddIdTokenListener(&early_token);
  auth->CurrentUser();  // waits for the initial load
  ASSERT_TRUE(early.AwaitCalls(1));
  ASSERT_TRUE(early_token.AwaitCalls(1));

  StateCounter late;
  auth->AddAuthStateListener(&late);
  EXPECT_EQ(late.calls(), 1);  // on this thread, before Add returned
  auth->AddAuthStateListener(&late);  // twice: kept once, no second call
  EXPECT_EQ(late.calls(), 1);
  EXPECT_EQ(early.calls(), 1);
  EXPECT_EQ(early_token.calls(), 1);
  delete auth;
}

TEST_F(AuthLifecycleTest, NotificationOrderSelfRemovalAndSwapRemoval) {
  std::unique_ptr<App> app(App::Create(TestOptions(), "order"));
  Auth* auth = Auth::GetAuth(app.get());
  auth->CurrentUser();
  std::vector<std::string> log;
  OrderListener a("a", &log), b("b", &log), c("c", &log), d("d", &log);
  for (OrderListener* l : {&a, &b, &c, &d}) auth->AddAuthStateListener(l);
  // Adding a listener after the load calls it at once, so the log already holds four names;
  // clearing it leaves just those of the next pass.
  log.clear();

  NotifyAuthStateListeners(auth->auth_data());
  // The Auth's own listeners come first; ours follow in registration order.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "d"}));

  // a removes b during the pass: b is skipped, the others still run.
  a.remove_ = &b;
  log.clear();
  NotifyAuthStateListeners(auth->auth_data());
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "d"}));

  // b was removed from the middle: the last one took its place.
  a.remove_ = nullptr;
  // Removal moves the last entry into the gap: a, b, c, d without b becomes a, d, c, so
  // registration order holds only until something is removed.
  log.clear();
  NotifyAuthStateListeners(auth->auth_data());
  EXPECT_EQ(log, (std::vector<std::string>{"a", "d", "c"}));

  // A destroyed listener leaves the Auth.
  {
    OrderListener e("e", &log);
    auth->AddAuthStateListener(&e);
  }
  // The listener e left when its scope closed. It was the last entry, so taking it out moves no
  // other.
  log.clear();
  NotifyAuthStateListeners(auth->auth_data());
  EXPECT_EQ(log, (std::vector<std::string>{"a", "d", "c"}));
  delete auth;
}

// A callback changes the lists and reads the user while the pass goes on: what it adds is
// called once, at once, and not again in that pass; what it removes is not called again.
TEST_F(AuthLifecycleTest, CallbacksAddRemoveAndReadDuringAPass) {
  std::unique_ptr<App> app(App::Create(TestOptions(), "inside"));
  Auth* auth = Auth::GetAuth(app.get());
  auth->CurrentUser();
  struct Case {
    const char* what;
    std::function<void(Auth*, ActingListener& a, ActingListener& b, ActingListener& x)> act;
    std::vector<std::string> pass, next_pass;
  };
  const Case cases[] = {
      {"a removes itself", [](Auth* auth, auto& a, auto&, auto&) { auth->RemoveAuthStateListener(&a); },
       {"a", "b"}, {"b"}},
      {"a removes b", [](Auth* auth, auto&, auto& b, auto&) { auth->RemoveAuthStateListener(&b); },
       {"a"}, {"a"}},
      {"a adds x", [](Auth* auth, auto&, auto&, auto& x) { auth->AddAuthStateListener(&x); },
       {"a", "x", "b"}, {"a", "b", "x"}},
      {"a adds x and removes it again",
       [](Auth* auth, auto&, auto&, auto& x) {
         auth->AddAuthStateListener(&x);
         auth->RemoveAuthStateListener(&x);
       },
       {"a", "x", "b"}, {"a", "b"}},
      {"a reads the user and notifies again",
       [](Auth* auth, auto&, auto&, auto&) {
         EXPECT_FALSE(auth->CurrentUser().is_valid());
         NotifyAuthStateListeners(auth->auth_data());
       },
       {"a", "a", "b", "b"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    ActingListener a("a", &log), b("b", &log), x("x", &log);
    auth->AddAuthStateListener(&a);
    auth->AddAuthStateListener(&b);
    a.action_ = [&](Auth* auth) { c.act(auth, a, b, x); };
    log.clear();
    NotifyAuthStateListeners(auth->auth_data());
    EXPECT_EQ(log, c.pass);
    log.clear();
    NotifyAuthStateListeners(auth->auth_data());
    EXPECT_EQ(log, c.next_pass);
  }
  delete auth;
}

// Removal on another thread while a pass runs: a listener whose call is under way is
// waited for, one whose turn has not come is never called.
TEST_F(AuthLifecycleTest, RemovalDuringAPassOnAnotherThread) {
  std::unique_ptr<App> app(App::Create(TestOptions(), "race"));
  Auth* auth = Auth::GetAuth(app.get());
  auth->CurrentUser();
  BlockingListener blocking;
  StateCounter later;
  blocking.release_.Post();  // the call at once passes
  auth->AddAuthStateListener(&blocking);
  ASSERT_TRUE(blocking.entered_.TimedWait(30000));
  auth->AddAuthStateListener(&later);
  const int later_calls = later.calls();

  std::thread pass([auth] { NotifyAuthStateListeners(auth->auth_data()); });
  ASSERT_TRUE(blocking.entered_.TimedWait(30000));
  auth->RemoveAuthStateListener(&later);  // before its turn
  bool ended_when_removed = false;
  std::thread remover([&] {
    auth->RemoveAuthStateListener(&blocking);
    ended_when_removed = blocking.ended();
  });
  // Off the list before the remover waits for the call; then let the call end.
  AuthData* data = auth->auth_data();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool listed = true; listed && std::chrono::steady_clock::now() < deadline;) {
    {
      PlainLock lock(data->listeners_mutex);
      listed = std::find(data->state_listeners.begin(), data->state_listeners.end(),
                         &blocking) != data->state_listeners.end();
    }
    std::this_thread::yield();
  }
  blocking.release_.Post();
  remover.join();
  pass.join();
  EXPECT_TRUE(ended_when_removed);
  EXPECT_EQ(later.calls(), later_calls);
  delete auth;
}

TEST_F(AuthLifecycleTest, TokenConsumersFollowListenersAndHooks) {
  std::unique_ptr<App> app(App::Create(TestOptions(), "consumers"));
  Auth* auth = Auth::GetAuth(app.get());
  auth->CurrentUser();
  TokenRefreshWorker& worker = auth->auth_data()->platform->refresh_worker();
  EXPECT_EQ(worker.consumer_count(), 0);  // the internal listener is no consumer

  TokenCounter listener;
  auth->AddIdTokenListener(&listener);
  auth->AddIdTokenListener(&listener);
  // Adding the same listener twice counts as one consumer, and the second removal below takes
  // nothing more off.
  EXPECT_EQ(worker.consumer_count(), 1);
  auth->RemoveIdTokenListener(&listener);
  auth->RemoveIdTokenListener(&listener);
  EXPECT_EQ(worker.consumer_count(), 0);

  FunctionRegistry* registry = app->function_registry();
  EXPECT_TRUE(registry->CallFunction(kFnAuthStartTokenListener, app.get(), nullptr, nullptr));
  EXPECT_EQ(worker.consumer_count(), 1);
  EXPECT_TRUE(registry->CallFunction(kFnAuthStopTokenListener, app.get(), nullptr, nullptr));
  EXPECT_TRUE(registry->CallFunction(kFnAuthStopTokenListener, app.get(), nullptr, nullptr));
  // Unlike listeners, the hooks are not matched to a caller: one start and two stops from zero
  // give 0 + 1 - 1 - 1 = -1.
  EXPECT_EQ(worker.consumer_count(), -1);  // may go below zero: idle
  delete auth;
}

void HookCallback(void* context) { ++*static_cast<int*>(context); }

TEST_F(AuthLifecycleTest, HooksSignedOut) {
  std::unique_ptr<App> app(App::Create(TestOptions(), "hooks"));
  Auth* auth = Auth::GetAuth(app.get());
  FunctionRegistry* registry = app->function_registry();

  // A non-empty start value shows that the hooks overwrite the output, even the uid hook that
  // returns false.
  std::string text = "stale";
  EXPECT_TRUE(registry->CallFunction(kFnAuthGetCurrentToken, app.get(), nullptr, &text));
  EXPECT_EQ(text, "");
  text = "stale";
  EXPECT_FALSE(registry->CallFunction(kFnAuthGetCurrentUserUid, app.get(), nullptr, &text));
  EXPECT_EQ(text, "");
  bool force = false;
  Future<std::string> token;
  EXPECT_FALSE(registry->CallFunction(kFnAuthGetTokenAsync, app.get(), &force, &token));
  EXPECT_EQ(token.status(), kFutureStatusInvalid);

  int calls = 0;
  // The registry passes arguments as untyped pointers, so the function pointer is cast. The same
  // callback and context go to the remove hook below.
  auto callback = reinterpret_cast<void*>(&HookCallback);
  EXPECT_TRUE(registry->CallFunction(kFnAuthAddAuthStateListener, app.get(), callback, &calls));
  NotifyAuthStateListeners(auth->auth_data());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(
      registry->CallFunction(kFnAuthRemoveAuthStateListener, app.get(), callback, &calls));
  NotifyAuthStateListeners(auth->auth_data());
  EXPECT_EQ(calls, 1);

  delete auth;
  // Unregistered with the Auth: the ids are free again.
  EXPECT_FALSE(registry->CallFunction(kFnAuthGetCurrentToken, app.get(), nullptr, &text));
}

TEST_F(AuthLifecycleTest, LanguageAndEmulatorSettings) {
  std::unique_ptr<App> app(App::Create(TestOptions(), "settings"));
  Auth* auth = Auth::GetAuth(app.get());
  auth->SetLanguageCode("fr");
  EXPECT_EQ(auth->language_code(), "fr");
  auth->SetLanguageCode(nullptr);
  EXPECT_EQ(auth->language_code(), "");
  // Set again so that UseAppLanguage has a value to clear.
  auth->SetLanguageCode("de");
  auth->UseAppLanguage();
  EXPECT_EQ(auth->language_code(), "");
  auth->UseEmulator("127.0.0.1", 9099);
  EXPECT_EQ(auth->auth_data()->platform->emulator_address(), "127.0.0.1:9099");
  delete auth;
}

// Counts what an Auth asks of its app's transport factory; performs on the libcurl one.
class CountingFactory : public rest::TransportFactory {
 public:
  class Counted : public rest::Transport {
   public:
    Counted(CountingFactory* factory, std::unique_ptr<rest::Transport> inner)
        : factory_(factory), inner_(std::move(inner)) {
      ++factory_->alive;
    }
    ~Counted() override { --factory_->alive; }
    void PerformInternal(rest::Request* request, rest::Response* response,
                         std::unique_ptr<rest::Controller>* controller) override {
      ++factory_->performed;
      inner_->PerformInternal(request, response, controller);
    }

   private:
    CountingFactory* const factory_;
    std::unique_ptr<rest::Transport> inner_;
  };

  void AddClient() override {
    ++clients;
    rest::CurlTransportFactory().AddClient();
  }
  std::unique_ptr<rest::Transport> Create() override {
    ++created;
    return std::make_unique<Counted>(this, rest::CurlTransportFactory().Create());
  }
  void RemoveClient() override {
    alive_at_removal = alive.load();
    ++removed;
    rest::CurlTransportFactory().RemoveClient();
  }

  std::atomic<int> clients{0}, created{0}, removed{0}, alive{0}, performed{0};
  int alive_at_removal = -1;  // written by RemoveClient, read after teardown
};

// The Auth performs on a transport its app's factory made, and leaves the factory once,
// at teardown, after that transport is gone.
TEST_F(AuthLifecycleTest, PerformsOnTheAppsTransportFactoryAndLeavesItAtTeardown) {
  velmora::testing::EmulatorClient emulator;
  ASSERT_TRUE(emulator.Start()) << emulator.error();
  DeleteStoredUsers();
  CountingFactory factory;
  std::unique_ptr<App> app(App::Create(TestOptions(), "factory"));
  app->set_transport_factory(factory);
  Auth* auth = Auth::GetAuth(app.get());
  EXPECT_EQ(factory.clients.load(), 1);
  EXPECT_EQ(factory.created.load(), 1);
  auth->UseEmulator(emulator.host(), static_cast<std::uint32_t>(emulator.port()));
  Future<AuthResult> signed_in = auth->SignInAnonymously();
  ASSERT_TRUE(Await(signed_in));
  EXPECT_EQ(signed_in.error(), 0) << signed_in.error_message();
  EXPECT_GE(factory.performed.load(), 2);  // the sign-up and the account lookup
  delete auth;
  EXPECT_EQ(factory.removed.load(), 1);
  EXPECT_EQ(factory.alive_at_removal, 0);
  EXPECT_EQ(factory.created.load(), 1);
  app.reset();
  DeleteStoredUsers();
  emulator.Stop();
}

}  // namespace
}  // namespace nimbus::auth::testing
