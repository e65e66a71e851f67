// TextureRegistrarImpl: the TextureRegistrar over an embedder texture-registrar handle.
#ifndef EMBEDDING_TEXTURE_REGISTRAR_IMPL_H_
#define EMBEDDING_TEXTURE_REGISTRAR_IMPL_H_

#include <functional>

#include "embedding/texture_registrar.h"
#include "tessera_desktop.h"

namespace tessera {

// Holds the registrar handle given at construction and declares the TextureRegistrar overrides
// that register textures, announce frames and unregister. Copying is deleted, so code shares an
// instance by pointer or reference.
class TextureRegistrarImpl : public TextureRegistrar {
 public:
  explicit TextureRegistrarImpl(TesseraDesktopTextureRegistrarRef texture_registrar)
      : texture_registrar_(texture_registrar) {}
  TextureRegistrarImpl(const TextureRegistrarImpl&) = delete;
  TextureRegistrarImpl& operator=(const TextureRegistrarImpl&) = delete;

  int64_t RegisterTexture(TextureVariant* texture) override;
  bool MarkTextureFrameAvailable(int64_t texture_id) override;
  bool UnregisterTexture(int64_t texture_id) override;
  // The callback comes by value, so it stays usable after the caller's own copy is gone.
  void UnregisterTexture(int64_t texture_id, std::function<void()> callback) override;

 private:
  TesseraDesktopTextureRegistrarRef texture_registrar_;
};

}  // namespace tessera

#endif  // EMBEDDING_TEXTURE_REGISTRAR_IMPL_H_
