// Auth: the registry, creation and teardown, listeners and the current user.
#include "nimbus/auth/auth.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "nimbus/app/app.h"
#include "nimbus/app/cleanup_notifier.h"
#include "nimbus/auth/flows/provider_flows.h"
#include "nimbus/auth/function_registry_hooks.h"
#include "nimbus/auth/internal_listeners.h"
#include "nimbus/auth/persistence/user_data_persist.h"
#include "nimbus/auth/refresh/token_refresh_worker.h"
#include "nimbus/auth/rpc/emulator_lookup.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/heartbeat/heartbeat_controller.h"
#include "nimbus/log/check.h"
#include "nimbus/log/log.h"
#include "nimbus/rest/transport.h"

namespace nimbus::auth {

// What the Auth owns beside its state. The state and the platform state hold plain
// pointers to these, so the lower parts never make or free the higher ones.
struct AuthComponents {
  std::unique_ptr<ProviderFlows> provider_flows = std::make_unique<ProviderFlows>();
  std::unique_ptr<TokenRefreshWorker> refresh_worker = std::make_unique<TokenRefreshWorker>();
  std::unique_ptr<UserDataPersist> user_data_persist;
  std::unique_ptr<FunctionRegistryAuthStateListener> function_registry_listener;
  // The app's, when the Auth started: the one it leaves at teardown.
  rest::TransportFactory* transport_factory = nullptr;
};

namespace {

// Key of the static future backing of credential operations.
constexpr char kCredentialsFutureKey[] = "Auth-Credentials";

// How much longer than one request's timeout teardown waits for the jobs' futures.
constexpr std::chrono::milliseconds kTeardownMargin{10000};

PlainMutex& RegistryMutex() {
  static PlainMutex* mutex = new PlainMutex();
  return *mutex;
}

// Owns nothing.
std::map<const App*, Auth*>& Registry() NIMBUS_REQUIRES(RegistryMutex()) {
  static auto* registry = new std::map<const App*, Auth*>();
  return *registry;
}

// Joins the non-empty parts with a dot: package "com.example" and project "demo" give
// "com.example.demo", and without a package just "demo". InitPlatformAuth passes the result to
// UserDataPersist.
std::string AppIdentifier(const App& app) {
  std::string id = app.options().package_name();
  if (!app.options().project_id().empty()) {
    if (!id.empty()) id += '.';
    id += app.options().project_id();
  }
  return id;
}

// Cuts a pointer to what the %08x in the warning can print: 0x7ff612345678 becomes 0x12345678.
unsigned AddressLow32(const void* address) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address) & 0xffffffffu);
}

// Appends to both lists, or to neither; true when the listener is new to this Auth.
template <typename Listener>
bool AddListener(std::vector<Listener*>& list, Listener* listener, Auth* auth,
                 std::vector<Auth*>& auths) {
  const bool auth_added = std::find(list.begin(), list.end(), listener) == list.end();
  if (auth_added) list.push_back(listener);
  const bool listener_added = std::find(auths.begin(), auths.end(), auth) == auths.end();
  if (listener_added) auths.push_back(auth);
  NIMBUS_CHECK(auth_added == listener_added, "listener_added == auth_added");
  return auth_added;
}

// Removes by moving the last element into the freed place; true when found.
template <typename T>
bool SwapRemove(std::vector<T*>& list, T* item) {
  // Order isn't kept: removing a from [a, b, c] leaves [c, b]. The notify functions walk a copy
  // for this reason.
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  *it = list.back();
  list.pop_back();
  return true;
}

// Waits until no other thread makes listener calls, then makes this one the caller (again,
// when a callback on it causes a notification).
void TakeNotifyingTurn(AuthData* data, PlainLock& lock) NIMBUS_REQUIRES(data->listeners_mutex) {
  const std::thread::id self = std::this_thread::get_id();
  while (data->notifying_depth > 0 && data->notifying_thread != self) {
    lock.Wait(data->listeners_changed);
  }
  data->notifying_thread = self;
  ++data->notifying_depth;
}

void GiveNotifyingTurn(AuthData* data) NIMBUS_REQUIRES(data->listeners_mutex) {
  if (--data->notifying_depth > 0) return;
  data->notifying_thread = std::thread::id();
  data->listeners_changed.notify_all();
}

// Makes the call when `listener` is still in `list`, without the listeners lock, so the
// callback may add, remove and read what it likes. The caller holds the notifying turn.
template <typename Listener, typename Call>
void CallIfRegistered(AuthData* data, const std::vector<Listener*>& list, Listener* listener,
                      const Call& call) NIMBUS_REQUIRES(data->listeners_mutex) {
  if (std::find(list.begin(), list.end(), listener) == list.end()) return;
  data->calls_in_flight.push_back(listener);
  data->listeners_mutex.unlock();
  call(listener);
  data->listeners_mutex.lock();
  auto& in_flight = data->calls_in_flight;
  in_flight.erase(std::find(in_flight.rbegin(), in_flight.rend(), listener).base() - 1);
  data->listeners_changed.notify_all();
}

// After a removal: a call of `listener` still running on another thread ends before
// Remove… returns. A callback removing itself (or another listener of the same pass) is
// on the notifying thread and does not wait for itself.
void WaitUntilNotCalled(AuthData* data, PlainLock& lock, const void* listener)
    NIMBUS_REQUIRES(data->listeners_mutex) {
  const std::thread::id self = std::this_thread::get_id();
  while (data->notifying_thread != self &&
         std::find(data->calls_in_flight.begin(), data->calls_in_flight.end(), listener) !=
             data->calls_in_flight.end()) {
    lock.Wait(data->listeners_changed);
  }
}

// One notification pass over a copy of `list`: each listener still registered when its
// turn comes is called once, in order; one added meanwhile waits for the next pass.
template <typename Listener, typename Call>
void NotifyEach(AuthData* data, std::vector<Listener*> AuthData::*list, const char* message,
                const Call& call) {
  PlainLock lock(data->listeners_mutex);
  TakeNotifyingTurn(data, lock);
  data->load_pending = false;
  const std::vector<Listener*> copy = data->*list;
  LogDebug(message, static_cast<int>(copy.size()));
  for (Listener* listener : copy) CallIfRegistered(data, data->*list, listener, call);
  GiveNotifyingTurn(data);
}

// Removes the last listener of `list` until none is left, through `remove`.
template <typename Listener, typename Remove>
void RemoveAllListeners(AuthData* data, std::vector<Listener*> AuthData::*list,
                        const Remove& remove) {
  for (;;) {
    Listener* last = nullptr;
    {
      PlainLock lock(data->listeners_mutex);
      if ((data->*list).empty()) return;
      last = (data->*list).back();
    }
    remove(last);
  }
}

// The emulator address requests of `app` go to; looked up under the registry lock so
// the Auth cannot be torn down meanwhile.
std::string EmulatorAddressOf(App* app) {
  PlainLock lock(RegistryMutex());
  auto it = Registry().find(app);
  if (it == Registry().end()) return {};
  AuthData* data = it->second->auth_data();
  if (data == nullptr || data->platform == nullptr) return {};
  return data->platform->emulator_address();
}

// Wakes every CurrentUser caller still waiting for the initial load (they return no user)
// and waits until none touches `data` any more.
void ReleaseCurrentUserWaiters(AuthData* data) {
  PlainLock lock(data->listeners_mutex);
  data->waiters_released = true;
  for (Semaphore* waiter : data->current_user_waiters) waiter->Post();
  while (!data->current_user_waiters.empty()) lock.Wait(data->waiters_left);
}

}  // namespace

Auth* Auth::FindAuth(const App* app) {
  PlainLock lock(RegistryMutex());
  auto it = Registry().find(app);
  return it == Registry().end() ? nullptr : it->second;
}

Auth* Auth::GetAuth(App* app, int* init_result) {
  PlainLock lock(RegistryMutex());
  auto it = Registry().find(app);
  if (it != Registry().end()) {
    if (init_result != nullptr) *init_result = 0;
    if (auto heartbeat = app->GetHeartbeatController()) heartbeat->LogHeartbeat();
    return it->second;
  }
  if (app == nullptr) {
    LogMisuse("app");
    return nullptr;
  }
  static std::once_flag lookup_installed;
  std::call_once(lookup_installed, [] { SetEmulatorAddressLookup(&EmulatorAddressOf); });
  auto platform =
      std::make_unique<AuthPlatformState>(app->options().api_key(), app->name());
  Auth* auth = new Auth(app, std::move(platform));
  LogDebug("Creating Auth %p for App %p", static_cast<void*>(auth), static_cast<void*>(app));
  Registry()[app] = auth;
  lock.Unlock();
  // The app's cleanup runs with its notifier locked and then takes the registry lock,
  // so registering happens outside the registry lock.
  if (CleanupNotifier* notifier = CleanupNotifier::FindByOwner(app)) {
    notifier->RegisterObject(auth, &Auth::OnAppCleanup);
  }
  if (init_result != nullptr) *init_result = 0;
  return auth;
}

Auth::Auth(App* app, std::unique_ptr<AuthPlatformState> platform)
    : app_(app),
      auth_data_(std::make_unique<AuthData>()),
      components_(std::make_unique<AuthComponents>()) {
  NIMBUS_CHECK(app != nullptr && platform != nullptr, "app != nullptr && auth_impl != nullptr");
  auth_data_->app = app;
  auth_data_->auth = this;
  auth_data_->platform = std::move(platform);
  auth_data_->provider_flows = components_->provider_flows.get();
  if (auth_data_->platform != nullptr) {
    auth_data_->platform->set_refresh_worker(components_->refresh_worker.get());
  }
  InitPlatformAuth();
  auth_data_->api_identifier = CreateApiIdentifier("Auth", this);
}

Auth::~Auth() { DeleteInternal(); }

// Runs when the app goes before its Auth. The Auth object itself is not deleted, only emptied:
// auth_data_ becomes null, and most members then return early or give an empty result.
void Auth::OnAppCleanup(void* object) {
  auto* auth = static_cast<Auth*>(object);
  if (AuthData* data = auth->auth_data()) {
    LogWarning("Auth object 0x%08x should be deleted before the App 0x%08x it depends upon.",
               AddressLow32(auth), AddressLow32(data->app));
  }
  auth->DeleteInternal();
}

void Auth::InitPlatformAuth() {
  AuthData* data = auth_data_.get();
  AuthPlatformState* platform = data->platform.get();
  rest::TransportFactory& transport_factory = data->app->transport_factory();
  transport_factory.AddClient();
  components_->transport_factory = &transport_factory;
  platform->set_transport(transport_factory.Create());
  RegisterAuthHooks(data->app);
  components_->user_data_persist = std::make_unique<UserDataPersist>(AppIdentifier(*data->app));
  platform->user_data_persist = components_->user_data_persist.get();
  AddAuthStateListener(platform->user_data_persist);
  platform->user_data_persist->LoadUserData(data);
  platform->refresh_worker().Start(data);
  components_->function_registry_listener = std::make_unique<FunctionRegistryAuthStateListener>();
  platform->function_registry_listener = components_->function_registry_listener.get();
  AddAuthStateListener(platform->function_registry_listener);
}

void Auth::DeleteInternal() {
  // First, so the app's cleanup (notifier, then teardown lock) never waits on us.
  if (CleanupNotifier* notifier = CleanupNotifier::FindByOwner(app_)) {
    notifier->UnregisterObject(this);
  }
  std::lock_guard<std::mutex> teardown(teardown_mutex_);
  AuthData* data = auth_data_.get();
  if (data == nullptr) return;
  {
    PlainLock lock(data->destructing_mutex);
    data->destructing = true;
  }
  ReleaseCurrentUserWaiters(data);
  // A flow waiting for the browser ends now, not at its timeout.
  data->provider_flows->Shutdown();
  // Running jobs look this Auth up in the registry (emulator address), so the wait
  // happens without the registry lock. Every job completes its promise last, and a
  // dropped promise fails its future: the wait ends with the jobs, within a request's
  // timeout. The bound is for a job that does not.
  const auto bound = std::chrono::milliseconds(data->platform->request_timeout_ms()) +
                     kTeardownMargin;
  if (!data->futures.WaitUntilSafeToDelete(bound)) {
    LogError("Auth: teardown stopped waiting after %lld ms for %d operations still pending or "
             "running their callbacks.",
             static_cast<long long>(bound.count()), data->futures.BusyCount());
  }
  bool registry_empty = false;
  {
    PlainLock lock(RegistryMutex());
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
      if (it->second == this) {
        LogDebug("Deleting Auth %p for App %p", static_cast<void*>(this),
                 static_cast<void*>(data->app));
        registry.erase(it);
        break;
      }
    }
    registry_empty = registry.empty();
  }
  RemoveAllListeners(data, &AuthData::state_listeners,
                     [this](AuthStateListener* listener) { RemoveAuthStateListener(listener); });
  RemoveAllListeners(data, &AuthData::token_listeners,
                     [this](IdTokenListener* listener) { RemoveIdTokenListener(listener); });
  if (registry_empty) StaticFutureData::Destroy(kCredentialsFutureKey);
  // The scheduler joins here; its jobs may take the registry lock, so not under it.
  DestroyPlatformAuth();
  auth_data_.reset();
  components_->provider_flows.reset();
}

void Auth::DestroyPlatformAuth() {
  AuthData* data = auth_data_.get();
  AuthPlatformState* platform = data->platform.get();
  platform->scheduler().ShutdownWorker();
  UnregisterAuthHooks(data->app);
  RemoveAuthStateListener(platform->function_registry_listener);
  platform->function_registry_listener = nullptr;
  components_->function_registry_listener.reset();
  platform->refresh_worker().Stop();
  RemoveAuthStateListener(platform->user_data_persist);
  {
    PlainLock lock(data->user_mutex);
    data->user_record.reset();
    data->provider_entries.clear();
  }
  platform->set_transport(nullptr);
  data->platform.reset();
  // After the platform state whose scheduler ran their jobs, and before the state: a load
  // still completing in the persistence reads it.
  components_->refresh_worker.reset();
  components_->user_data_persist.reset();
  components_->transport_factory->RemoveClient();
}

App& Auth::app() {
  NIMBUS_CHECK(auth_data_ != nullptr, "auth_data_ != nullptr");
  return *auth_data_->app;
}

void Auth::AddAuthStateListener(AuthStateListener* listener) {
  AuthData* data = auth_data_.get();
  if (data == nullptr || listener == nullptr) return;
  PlainLock lock(data->listeners_mutex);
  TakeNotifyingTurn(data, lock);
  if (AddListener(data->state_listeners, listener, this, listener->auths_) &&
      !data->load_pending) {
    CallIfRegistered(data, data->state_listeners, listener,
                     [this](AuthStateListener* added) { added->OnAuthStateChanged(this); });
  }
  GiveNotifyingTurn(data);
}

void Auth::AddIdTokenListener(IdTokenListener* listener) {
  AuthData* data = auth_data_.get();
  if (data == nullptr || listener == nullptr) return;
  PlainLock lock(data->listeners_mutex);
  TakeNotifyingTurn(data, lock);
  if (AddListener(data->token_listeners, listener, this, listener->auths_)) {
    if (!data->load_pending) {
      CallIfRegistered(data, data->token_listeners, listener,
                       [this](IdTokenListener* added) { added->OnIdTokenChanged(this); });
    }
    data->platform->refresh_worker().AddConsumer();
  }
  GiveNotifyingTurn(data);
}

void Auth::RemoveAuthStateListener(AuthStateListener* listener) {
  AuthData* data = auth_data_.get();
  if (data == nullptr || listener == nullptr) return;
  PlainLock lock(data->listeners_mutex);
  SwapRemove(data->state_listeners, listener);
  SwapRemove(listener->auths_, this);
  WaitUntilNotCalled(data, lock, listener);
}

void Auth::RemoveIdTokenListener(IdTokenListener* listener) {
  AuthData* data = auth_data_.get();
  if (data == nullptr || listener == nullptr) return;
  PlainLock lock(data->listeners_mutex);
  const bool removed = SwapRemove(data->token_listeners, listener);
  SwapRemove(listener->auths_, this);
  if (removed && data->platform != nullptr) data->platform->refresh_worker().RemoveConsumer();
  WaitUntilNotCalled(data, lock, listener);
}

User Auth::CurrentUser() {
  AuthData* data = auth_data_.get();
  if (data == nullptr) return User();
  Semaphore semaphore(0);
  {
    // Not destructing_mutex: the notifier holds it around its callbacks, which call this.
    // Teardown marks the release under this lock.
    PlainLock lock(data->listeners_mutex);
    if (data->waiters_released) return User();
    data->current_user_waiters.push_back(&semaphore);
  }
  CurrentUserBlockListener listener(&semaphore);
  AddAuthStateListener(&listener);  // posts at once when the load is over
  semaphore.Wait();
  RemoveAuthStateListener(&listener);
  // Once off the list, teardown may free `data`: everything is read before that.
  PlainLock lock(data->listeners_mutex);
  User user;
  if (!data->waiters_released) {
    PlainLock user_lock(data->user_mutex);
    if (data->user_record != nullptr) user = data->current_user;
  }
  std::erase(data->current_user_waiters, &semaphore);
  data->waiters_left.notify_all();
  return user;
}

void Auth::SetLanguageCode(const char* language_code) {
  if (auth_data_ == nullptr) return;
  // Null and "" both store the empty code, the same state that UseAppLanguage sets.
  auth_data_->platform->set_language_code(language_code != nullptr ? language_code : "");
}

void Auth::UseAppLanguage() {
  if (auth_data_ == nullptr) return;
  auth_data_->platform->set_language_code("");
}

std::string Auth::language_code() const {
  if (auth_data_ == nullptr) return {};
  return auth_data_->platform->language_code();
}

void Auth::UseEmulator(std::string host, std::uint32_t port) {
  if (auth_data_ == nullptr) return;
  // Host "localhost" and port 8080 are stored as "localhost:8080", which EmulatorAddressOf later
  // returns for this app's requests.
  auth_data_->platform->set_emulator_address(host + ":" + std::to_string(port));
}

void NotifyAuthStateListeners(AuthData* data) {
  NotifyEach(data, &AuthData::state_listeners, "Auth state changed. Notifying %d listeners.",
             [data](AuthStateListener* listener) { listener->OnAuthStateChanged(data->auth); });
}

void NotifyIdTokenListeners(AuthData* data) {
  NotifyEach(data, &AuthData::token_listeners, "ID token changed. Notifying %d listeners.",
             [data](IdTokenListener* listener) { listener->OnIdTokenChanged(data->auth); });
}

void NotifyAuthAndIdTokenListeners(AuthData* data) {
  PlainLock destructing(data->destructing_mutex);
  if (data->destructing) return;
  // One turn for both passes, so no other pass comes between them.
  {
    PlainLock lock(data->listeners_mutex);
    TakeNotifyingTurn(data, lock);
  }
  NotifyAuthStateListeners(data);
  NotifyIdTokenListeners(data);
  PlainLock lock(data->listeners_mutex);
  GiveNotifyingTurn(data);
}

}  // namespace nimbus::auth
