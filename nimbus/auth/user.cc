// User: accessors over the current record of the Auth.
#include "nimbus/auth/user.h"

#include <mutex>

#include "nimbus/auth/state/auth_data.h"

namespace nimbus::auth {

// Gives copies of the current user's data, so no caller keeps a pointer into a record that a
// sign-in or sign-out may replace. Most accessors copy the whole record under the user lock and
// pick one field, with an empty record standing for a null Auth or nobody signed in. TakeSnapshot
// gathers everything, provider entries included, under a single hold of that lock.
UserRecord User::Snapshot() const {
  if (auth_data_ == nullptr) return {};
  PlainLock lock(auth_data_->user_mutex);
  return auth_data_->user_record ? *auth_data_->user_record : UserRecord{};
}

UserSnapshot User::TakeSnapshot() const {
  UserSnapshot snapshot;
  if (auth_data_ == nullptr) return snapshot;
  PlainLock lock(auth_data_->user_mutex);
  const UserRecord* record = auth_data_->user_record.get();
  if (record == nullptr) return snapshot;
  snapshot.signed_in = true;
  // Both this list and the metadata below are filled by position. The metadata takes the last
  // sign-in time first, then the creation time; swapped, they would still compile.
  snapshot.info = {record->uid,         record->email,       record->display_name,
                   record->photo_url,   record->provider_id, record->phone_number};
  snapshot.is_anonymous = record->is_anonymous;
  snapshot.is_email_verified = record->is_email_verified;
  snapshot.metadata = {record->last_sign_in_time, record->creation_time};
  for (const auto& entry : auth_data_->provider_entries) {
    if (entry != nullptr) snapshot.provider_data.push_back(entry->fields());
  }
  return snapshot;
}

bool User::is_valid() const {
  if (auth_data_ == nullptr) return false;
  PlainLock lock(auth_data_->user_mutex);
  return auth_data_->user_record != nullptr;
}

std::string User::uid() const { return Snapshot().uid; }
std::string User::email() const { return Snapshot().email; }
std::string User::display_name() const { return Snapshot().display_name; }
std::string User::photo_url() const { return Snapshot().photo_url; }
std::string User::provider_id() const { return Snapshot().provider_id; }
std::string User::phone_number() const { return Snapshot().phone_number; }
// Nobody signed in counts as anonymous; only a handle without an Auth is not.
bool User::is_anonymous() const {
  if (auth_data_ == nullptr) return false;
  PlainLock lock(auth_data_->user_mutex);
  return auth_data_->user_record == nullptr || auth_data_->user_record->is_anonymous;
}
bool User::is_email_verified() const { return Snapshot().is_email_verified; }

// Takes one snapshot for both times, so they belong to the same user even if another signs in
// meanwhile.
UserMetadata User::metadata() const {
  const UserRecord record = Snapshot();
  return {record.last_sign_in_time, record.creation_time};
}

}  // namespace nimbus::auth
