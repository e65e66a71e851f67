// The stored form of the signed-in user: a FlatBuffers record in prefixed Base64 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nimbus/auth/user_record.h"

namespace nimbus::auth {

// A user as stored: the record and its provider entries, in list order.
struct StoredUser {
  UserRecord record;
  std::vector<UserInfoFields> providers;
};

// Why a stored text could not be turned back into a user.
enum class StoredUserError {
  kNone,
  kDecode,  // not prefixed Base64 / hexadecimal, or larger than kMaxStoredUserText
  kVerify,  // the bytes are not a valid record
  kRead,    // no root table
};

// Largest stored text accepted, in characters; a real record is a few kilobytes.
inline constexpr std::size_t kMaxStoredUserText = 1 << 20;

// The record as text ("#" + Base64). Every string is written, even when empty; false
// booleans and zero times are left out and read back as such. Never fails.
std::string EncodeStoredUser(const UserRecord& record, const std::vector<UserInfoFields>& providers);

// Decodes and verifies `text` (depth at most 64, at most 1000000 tables) into *out;
// absent strings read as empty. On failure *out is left as it was.
[[nodiscard]] StoredUserError DecodeStoredUser(std::string_view text, StoredUser* out);

}  // namespace nimbus::auth
