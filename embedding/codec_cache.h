// Process-wide cache of codec objects keyed by serializer address.
#ifndef EMBEDDING_CODEC_CACHE_H_
#define EMBEDDING_CODEC_CACHE_H_

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "embedding/standard_codec_serializer.h"

namespace tessera::internal {

// First capacity of an encode buffer: most channel messages fit, so they are
// written without regrowing; larger ones double from here.
constexpr size_t kInitialEncodeCapacity = 1024;

// One Codec per serializer, created on first request by `make` and never
// destroyed (replies may still encode while the process exits). Locked, so a
// lookup from a worker thread is safe too.
template <typename Codec, typename Make>
const Codec& CachedCodec(const StandardCodecSerializer* serializer, Make make) {
  struct Cache {
    std::mutex mutex;
    std::map<const StandardCodecSerializer*, std::unique_ptr<Codec>> codecs;
  };
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* cache = ::new (storage) Cache();
  if (serializer == nullptr) serializer = &StandardCodecSerializer::GetInstance();
  std::lock_guard<std::mutex> lock(cache->mutex);
  std::unique_ptr<Codec>& codec = cache->codecs[serializer];
  if (!codec) codec = make(serializer);
  return *codec;
}

}  // namespace tessera::internal

#endif  // EMBEDDING_CODEC_CACHE_H_
