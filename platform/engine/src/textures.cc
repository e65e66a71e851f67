// Engine stand-in: external texture registration.
#include "standin.h"

using tessera_standin::State;

extern "C" {

// Keeps each registrar's table of external textures, guarded by the mutex of the process-wide
// State(). Registering checks the info, then stores a copy under a new id, or returns -1. Marking
// counts a frame for a known id, and unregistering drops the entry and then runs the caller's
// callback. Ids come from one shared counter, so two registrars never hand out the same one.
int64_t TesseraDesktopTextureRegistrarRegisterExternalTexture(TesseraDesktopTextureRegistrarRef texture_registrar,
                                                              const TesseraDesktopTextureInfo* info) {
  if (texture_registrar == nullptr || info == nullptr) return -1;
  switch (info->type) {
    case kTesseraDesktopPixelBufferTexture:
      if (info->pixel_buffer_config.callback == nullptr) return -1;
      break;
    case kTesseraDesktopGpuSurfaceTexture:
      if (info->gpu_surface_config.callback == nullptr ||
          info->gpu_surface_config.struct_size != sizeof(TesseraDesktopGpuSurfaceTextureConfig)) {
        return -1;
      }
      break;
    default:
      return -1;
  }
  auto& g = State();
  std::lock_guard lock(g.mu);
  const int64_t id = g.next_texture_id++;
  texture_registrar->textures[id].info = *info;
  return id;
}

bool TesseraDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    TesseraDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  if (texture_registrar == nullptr) return false;
  std::lock_guard lock(State().mu);
  auto it = texture_registrar->textures.find(texture_id);
  if (it == texture_registrar->textures.end()) return false;
  ++it->second.frames_available;
  return true;
}

void TesseraDesktopTextureRegistrarUnregisterExternalTexture(TesseraDesktopTextureRegistrarRef texture_registrar,
                                                             int64_t texture_id,
                                                             TesseraDesktopVoidCallback callback, void* user_data) {
  if (texture_registrar != nullptr) {
    // The lock ends with this block, before the callback runs. The mutex is not recursive, so a
    // callback that registers or removes a texture would otherwise deadlock.
    std::lock_guard lock(State().mu);
    texture_registrar->textures.erase(texture_id);
  }
  // Runs also for unknown ids, so whatever the caller attached is released.
  if (callback != nullptr) callback(user_data);
}

}  // extern "C"
