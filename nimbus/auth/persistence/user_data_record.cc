// The stored form of the signed-in user: build, verify and read the FlatBuffers record.
#include "nimbus/auth/persistence/user_data_record.h"

#include <flatbuffers/flatbuffers.h>

#include "nimbus/auth/persistence/serialized_user_data_generated.h"
#include "nimbus/util/stored_value.h"

namespace nimbus::auth {
namespace {

constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

std::string Text(const flatbuffers::String* text) {
  return text == nullptr ? std::string() : text->str();
}

}  // namespace

std::string EncodeStoredUser(const UserRecord& record,
                             const std::vector<UserInfoFields>& providers) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<persist::UserProviderData>> entries;
  entries.reserve(providers.size());
  for (const UserInfoFields& p : providers) {
    entries.push_back(persist::CreateUserProviderData(
        builder, builder.CreateString(p.uid), builder.CreateString(p.email),
        builder.CreateString(p.display_name), builder.CreateString(p.photo_url),
        builder.CreateString(p.provider_id), builder.CreateString(p.phone_number)));
  }
  const auto provider_data = builder.CreateVector(entries);
  const auto uid = builder.CreateString(record.uid);
  const auto email = builder.CreateString(record.email);
  const auto display_name = builder.CreateString(record.display_name);
  const auto photo_url = builder.CreateString(record.photo_url);
  const auto provider_id = builder.CreateString(record.provider_id);
  const auto phone_number = builder.CreateString(record.phone_number);
  const auto id_token = builder.CreateString(record.id_token);
  const auto refresh_token = builder.CreateString(record.refresh_token);
  const auto access_token = builder.CreateString(record.access_token);

  persist::SerializedUserDataBuilder user(builder);
  user.add_uid(uid);
  user.add_email(email);
  user.add_display_name(display_name);
  user.add_photo_url(photo_url);
  user.add_provider_id(provider_id);
  user.add_phone_number(phone_number);
  user.add_is_anonymous(record.is_anonymous);
  user.add_is_email_verified(record.is_email_verified);
  user.add_id_token(id_token);
  user.add_refresh_token(refresh_token);
  user.add_access_token(access_token);
  user.add_expiration_time(record.expiration_time);
  user.add_has_password(record.has_password);
  user.add_last_sign_in_time(static_cast<std::uint64_t>(record.last_sign_in_time));
  user.add_creation_time(static_cast<std::uint64_t>(record.creation_time));
  user.add_provider_data(provider_data);
  builder.Finish(user.Finish());
  return EncodeStoredValue(std::string_view(
      reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()));
}

StoredUserError DecodeStoredUser(std::string_view text, StoredUser* out) {
  std::string bytes;
  if (text.size() > kMaxStoredUserText || !DecodeStoredValue(text, &bytes)) {
    return StoredUserError::kDecode;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  flatbuffers::Verifier verifier(data, bytes.size(), kMaxDepth, kMaxTables);
  if (bytes.size() <= sizeof(flatbuffers::uoffset_t) ||
      !persist::VerifySerializedUserDataBuffer(verifier)) {
    return StoredUserError::kVerify;
  }
  const persist::SerializedUserData* user = persist::GetSerializedUserData(data);
  if (user == nullptr) return StoredUserError::kRead;

  StoredUser stored;
  UserRecord& r = stored.record;
  r.uid = Text(user->uid());
  r.email = Text(user->email());
  r.display_name = Text(user->display_name());
  r.photo_url = Text(user->photo_url());
  r.provider_id = Text(user->provider_id());
  r.phone_number = Text(user->phone_number());
  r.is_anonymous = user->is_anonymous();
  r.is_email_verified = user->is_email_verified();
  r.id_token = Text(user->id_token());
  r.refresh_token = Text(user->refresh_token());
  r.access_token = Text(user->access_token());
  r.expiration_time = user->expiration_time();
  r.has_password = user->has_password();
  r.last_sign_in_time = static_cast<std::int64_t>(user->last_sign_in_time());
  r.creation_time = static_cast<std::int64_t>(user->creation_time());
  if (const auto* entries = user->provider_data()) {
    stored.providers.reserve(entries->size());
    for (const persist::UserProviderData* p : *entries) {
      if (p == nullptr) continue;
      stored.providers.push_back({Text(p->uid()), Text(p->email()), Text(p->display_name()),
                                  Text(p->photo_url()), Text(p->provider_id()),
                                  Text(p->phone_number())});
    }
  }
  *out = std::move(stored);
  return StoredUserError::kNone;
}

}  // namespace nimbus::auth
