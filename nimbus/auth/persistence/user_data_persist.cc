// UserDataPersist: save on auth-state changes, load once at start-up.
#include "nimbus/auth/persistence/user_data_persist.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "nimbus/app/app.h"
#include "nimbus/auth/auth.h"
#include "nimbus/auth/jobs/id_token.h"
#include "nimbus/auth/persistence/user_data_record.h"
#include "nimbus/auth/state/auth_data.h"
#include "nimbus/auth/state/auth_platform_state.h"
#include "nimbus/log/log.h"
#include "nimbus/secure/user_secure_manager.h"

namespace nimbus::auth {
namespace {

constexpr char kDomain[] = "auth";

std::string RecordKey(const AuthData* auth_data) { return auth_data->app->name(); }

// Installs the loaded user without notification, unless somebody signed in or out since
// the load began (`changes_at_start`): the stored user is older than theirs. False then.
// `installed` runs under the user lock once it is in place.
template <typename Installed>
bool InstallStoredUser(AuthData* auth_data, StoredUser stored, std::uint64_t changes_at_start,
                       Installed installed) {
  PlainLock lock(auth_data->user_mutex);
  if (auth_data->user_changes != changes_at_start) return false;
  auth_data->user_record = std::make_unique<UserRecord>(std::move(stored.record));
  auth_data->provider_entries.clear();
  for (UserInfoFields& fields : stored.providers) {
    auth_data->provider_entries.push_back(std::make_unique<UserInfoInterfaceImpl>(std::move(fields)));
  }
  installed();
  return true;
}

// Changes of the current user so far.
std::uint64_t UserChanges(AuthData* auth_data) {
  PlainLock lock(auth_data->user_mutex);
  return auth_data->user_changes;
}

}  // namespace

void UserDataPersist::OnLoaded(AuthData* auth_data, const Future<std::string>& loaded,
                               std::uint64_t changes_at_start) {
  PlainLock destructing(auth_data->destructing_mutex);
  if (auth_data->destructing) return;
  // A sign-in or sign-out during the load has told the listeners already; the stored
  // user, older than that, is neither installed nor announced.
  if (UserChanges(auth_data) != changes_at_start) {
    LogDebug("Auth: the user changed while the stored one loaded; it is not restored.");
    return;
  }
  if (loaded.error() == app::secure::kUserSecureErrorNoData) {
    LogDebug("%s", loaded.error_message().c_str());
  } else if (const std::string* text = loaded.result(); text != nullptr && !text->empty()) {
    StoredUser stored;
    switch (DecodeStoredUser(*text, &stored)) {
      case StoredUserError::kNone:
        // Under the user lock: a sign-out right after it forgets the text again.
        if (!InstallStoredUser(auth_data, std::move(stored), changes_at_start, [&] {
              PlainLock lock(loaded_mutex_);
              loaded_text_ = *text;
            })) {
          LogDebug("Auth: the user changed while the stored one loaded; it is not restored.");
          return;
        }
        break;
      case StoredUserError::kDecode:
        LogWarning("Auth: Error decoding persistent user data.");
        break;
      case StoredUserError::kVerify:
        LogWarning("Auth: Error verifying persistent user data.");
        break;
      case StoredUserError::kRead:
        LogWarning("Auth: Error reading persistent user data.");
        break;
    }
  }
  auth_data->platform->scheduler().Schedule([auth_data] {
    // A failed refresh keeps the stored token unless it signed the user out.
    (void)EnsureFreshToken(auth_data, /*force_refresh=*/false, /*notify=*/false);
    NotifyAuthAndIdTokenListeners(auth_data);
  });
}

UserDataPersist::UserDataPersist(const std::string& app_identifier)
    : manager_(std::make_unique<app::secure::UserSecureManager>(kDomain, app_identifier)) {}

UserDataPersist::~UserDataPersist() = default;

void UserDataPersist::OnAuthStateChanged(Auth* auth) {
  AuthData* auth_data = auth->auth_data();
  if (auth_data == nullptr) return;
  bool signed_in = false;
  {
    PlainLock lock(auth_data->user_mutex);
    signed_in = auth_data->user_record != nullptr;
  }
  if (signed_in) {
    SaveUserData(auth_data);
  } else {
    DeleteUserData(auth_data);
  }
}

Future<void> UserDataPersist::SaveUserData(AuthData* auth_data) {
  std::string text;
  {
    PlainLock lock(auth_data->user_mutex);
    if (auth_data->user_record == nullptr) return Future<void>();
    std::vector<UserInfoFields> providers;
    providers.reserve(auth_data->provider_entries.size());
    for (const auto& entry : auth_data->provider_entries) {
      if (entry != nullptr) providers.push_back(entry->fields());
    }
    text = EncodeStoredUser(*auth_data->user_record, providers);
  }
  {
    // Writing the record the store holds changes nothing but costs a write (and its
    // flush) on the way to every restored start.
    PlainLock lock(loaded_mutex_);
    const bool unchanged = loaded_text_.has_value() && *loaded_text_ == text;
    loaded_text_.reset();
    if (unchanged) return Future<void>();
  }
  return manager_->SaveUserData(RecordKey(auth_data), text);
}

Future<void> UserDataPersist::DeleteUserData(AuthData* auth_data) {
  {
    PlainLock lock(loaded_mutex_);
    loaded_text_.reset();
  }
  return manager_->DeleteUserData(RecordKey(auth_data));
}

Future<std::string> UserDataPersist::LoadUserData(AuthData* auth_data) {
  const std::uint64_t changes_at_start = UserChanges(auth_data);
  Future<std::string> loaded = manager_->LoadUserData(RecordKey(auth_data));
  loaded.OnCompletion([this, auth_data, changes_at_start](const Future<std::string>& done) {
    OnLoaded(auth_data, done, changes_at_start);
  });
  return loaded;
}

void StoreCurrentUser(AuthData* data) {
  if (data->platform != nullptr && data->platform->user_data_persist != nullptr) {
    data->platform->user_data_persist->SaveUserData(data);
  }
}

}  // namespace nimbus::auth
