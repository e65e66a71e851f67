// TextureRegistrarImpl: texture descriptions for the embedder and their trampolines.
#include "embedding/texture_registrar_impl.h"

#include <iostream>
#include <memory>
#include <utility>

namespace tessera {
namespace {

// Registers host textures with the embedder and routes its C callbacks back to C++ objects.
// RegisterTexture describes a texture by a plain function and a user_data pointer; the embedder
// later passes that pointer to the function, which casts it back and calls the host's callback.
// Each cast must name exactly the type that was stored. Unregistering uses the same scheme for its
// completion callback, held on the heap until it has run.
const TesseraDesktopPixelBuffer* CopyPixelBuffer(size_t width, size_t height, void* user_data) {
  return static_cast<const PixelBufferTexture*>(user_data)->CopyPixelBuffer(width, height);
}

const TesseraDesktopGpuSurfaceDescriptor* ObtainDescriptor(size_t width, size_t height, void* user_data) {
  return static_cast<const GpuSurfaceTexture*>(user_data)->ObtainDescriptor(width, height);
}

void RunUnregistered(void* user_data) {
  // Takes over the copy released by UnregisterTexture, so it is deleted on leaving this function,
  // even by an exception.
  std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(user_data));
  (*callback)();
}

}  // namespace

int64_t TextureRegistrarImpl::RegisterTexture(TextureVariant* texture) {
  TesseraDesktopTextureInfo info{};
  if (auto* pixel_buffer = std::get_if<PixelBufferTexture>(texture)) {
    info.type = kTesseraDesktopPixelBufferTexture;
    info.pixel_buffer_config.callback = CopyPixelBuffer;
    // Points at the alternative inside `*texture`, so the variant must not be destroyed or
    // switched to another alternative while registered.
    info.pixel_buffer_config.user_data = pixel_buffer;
  } else if (auto* gpu_surface = std::get_if<GpuSurfaceTexture>(texture)) {
    info.type = kTesseraDesktopGpuSurfaceTexture;
    info.gpu_surface_config.struct_size = sizeof(TesseraDesktopGpuSurfaceTextureConfig);
    info.gpu_surface_config.type = gpu_surface->surface_type();
    info.gpu_surface_config.callback = ObtainDescriptor;
    info.gpu_surface_config.user_data = gpu_surface;
  } else {
    // Reached for a null `texture` too, since std::get_if returns null for a null pointer.
    std::cerr << "Attempting to register unknown texture variant." << std::endl;
    return -1;
  }
  return TesseraDesktopTextureRegistrarRegisterExternalTexture(texture_registrar_, &info);
}

bool TextureRegistrarImpl::MarkTextureFrameAvailable(int64_t texture_id) {
  return TesseraDesktopTextureRegistrarMarkExternalTextureFrameAvailable(texture_registrar_, texture_id);
}

bool TextureRegistrarImpl::UnregisterTexture(int64_t texture_id) {
  // The nullptr becomes an empty std::function, so the other overload unregisters without a
  // completion call.
  UnregisterTexture(texture_id, nullptr);
  return true;
}

void TextureRegistrarImpl::UnregisterTexture(int64_t texture_id, std::function<void()> callback) {
  if (!callback) {
    TesseraDesktopTextureRegistrarUnregisterExternalTexture(texture_registrar_, texture_id, nullptr, nullptr);
    return;
  }
  // Moved to the heap because the engine may finish with the texture after this method has
  // returned.
  auto copy = std::make_unique<std::function<void()>>(std::move(callback));
  // The embedder always calls back once, which frees the copy.
  TesseraDesktopTextureRegistrarUnregisterExternalTexture(texture_registrar_, texture_id, RunUnregistered,
                                                          copy.release());
}

}  // namespace tessera
