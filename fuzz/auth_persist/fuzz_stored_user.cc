// Fuzzes the stored-user path as a load meets it: text -> decode -> verify -> UserRecord.
// An accepted record must survive being stored and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nimbus/auth/persistence/user_data_record.h"

namespace {

// Decodes arbitrary bytes as a stored user and demands a lossless round trip. A user the decoder
// accepts is encoded from its record and provider list, decoded once more and compared field by
// field with the first result. Rejected input ends the run normally; an accepted user that fails
// to come back equal traps.
bool Same(const nimbus::auth::StoredUser& a, const nimbus::auth::StoredUser& b) {
  const auto& x = a.record;
  const auto& y = b.record;
  // The provider counts are compared here too, so the loop below can index b.providers by a's size
  // without running past its end.
  if (x.uid != y.uid || x.email != y.email || x.display_name != y.display_name ||
      x.photo_url != y.photo_url || x.provider_id != y.provider_id ||
      x.phone_number != y.phone_number || x.is_anonymous != y.is_anonymous ||
      x.is_email_verified != y.is_email_verified || x.id_token != y.id_token ||
      x.refresh_token != y.refresh_token || x.access_token != y.access_token ||
      x.expiration_time != y.expiration_time || x.has_password != y.has_password ||
      x.last_sign_in_time != y.last_sign_in_time || x.creation_time != y.creation_time ||
      a.providers.size() != b.providers.size()) {
    return false;
  }
  // Providers are compared by position, so the same entries in another order count as a
  // difference.
  for (std::size_t i = 0; i < a.providers.size(); ++i) {
    const auto& p = a.providers[i];
    const auto& q = b.providers[i];
    if (p.uid != q.uid || p.email != q.email || p.display_name != q.display_name ||
        p.photo_url != q.photo_url || p.provider_id != q.provider_id ||
        p.phone_number != q.phone_number) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nimbus::auth::StoredUser user;
  if (nimbus::auth::DecodeStoredUser(text, &user) != nimbus::auth::StoredUserError::kNone) return 0;
  nimbus::auth::StoredUser again;
  // Decoded values are compared, not texts, so input may be spelled differently from the encoder's
  // output. Same() runs only once the second decode has succeeded.
  if (nimbus::auth::DecodeStoredUser(nimbus::auth::EncodeStoredUser(user.record, user.providers),
                                     &again) != nimbus::auth::StoredUserError::kNone ||
      !Same(user, again)) {
    __builtin_trap();
  }
  return 0;
}
