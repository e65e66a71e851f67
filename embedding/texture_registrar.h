// TextureRegistrar: external textures the host draws and the engine composites.
#ifndef EMBEDDING_TEXTURE_REGISTRAR_H_
#define EMBEDDING_TEXTURE_REGISTRAR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <variant>

#include "tessera_desktop.h"

namespace tessera {

// A texture whose pixels the host copies into a buffer on request.
class PixelBufferTexture {
 public:
  // Called by the engine (on its raster thread) with the size it wants.
  using CopyBufferCallback = std::function<const TesseraDesktopPixelBuffer*(size_t width, size_t height)>;

  explicit PixelBufferTexture(CopyBufferCallback copy_buffer) : copy_buffer_(std::move(copy_buffer)) {}

  const TesseraDesktopPixelBuffer* CopyPixelBuffer(size_t width, size_t height) const {
    return copy_buffer_(width, height);
  }

 private:
  CopyBufferCallback copy_buffer_;
};

// A texture backed by a GPU surface the host describes on request.
class GpuSurfaceTexture {
 public:
  using ObtainDescriptorCallback =
      std::function<const TesseraDesktopGpuSurfaceDescriptor*(size_t width, size_t height)>;

  GpuSurfaceTexture(int32_t surface_type, ObtainDescriptorCallback obtain_descriptor)
      : surface_type_(surface_type), obtain_descriptor_(std::move(obtain_descriptor)) {}

  int32_t surface_type() const { return surface_type_; }
  const TesseraDesktopGpuSurfaceDescriptor* ObtainDescriptor(size_t width, size_t height) const {
    return obtain_descriptor_(width, height);
  }

 private:
  int32_t surface_type_;
  ObtainDescriptorCallback obtain_descriptor_;
};

using TextureVariant = std::variant<PixelBufferTexture, GpuSurfaceTexture>;

class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;

  // Registers `texture`, which must outlive its registration. Returns the
  // texture id, or -1 when the variant holds no known texture.
  virtual int64_t RegisterTexture(TextureVariant* texture) = 0;
  // Tells the engine a new frame is ready; false for an unknown id. Any thread.
  virtual bool MarkTextureFrameAvailable(int64_t texture_id) = 0;
  // Unregisters the texture; returns true.
  virtual bool UnregisterTexture(int64_t texture_id) = 0;
  // Unregisters the texture; `callback` (if any) runs once when the engine no
  // longer uses it, after which the texture object may go.
  virtual void UnregisterTexture(int64_t texture_id, std::function<void()> callback) = 0;
};

}  // namespace tessera

#endif  // EMBEDDING_TEXTURE_REGISTRAR_H_
