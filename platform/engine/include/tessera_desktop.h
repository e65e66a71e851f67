// Engine stand-in: the C API of the Tessera desktop embedder that the host calls.
//
// Every function has C linkage and is exported from the shared library
// tessera_windows. Handles are opaque; a successful create or get returns a
// non-null handle. Unless stated otherwise a function must be called on the
// platform thread (the thread that created the engine).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "tessera_export.h"

extern "C" {

typedef struct TesseraDesktopEngine* TesseraDesktopEngineRef;
typedef struct TesseraDesktopViewController* TesseraDesktopViewControllerRef;
typedef struct TesseraDesktopView* TesseraDesktopViewRef;
typedef struct TesseraDesktopMessenger* TesseraDesktopMessengerRef;
typedef struct TesseraDesktopPluginRegistrar* TesseraDesktopPluginRegistrarRef;
typedef struct TesseraDesktopTextureRegistrar* TesseraDesktopTextureRegistrarRef;
typedef struct TesseraDesktopMessageResponseHandle TesseraDesktopMessageResponseHandle;

// What the engine needs to start the UI application. The record, the pointer
// array and the strings only need to be valid during TesseraDesktopEngineCreate.
typedef struct {
  const wchar_t* assets_path;
  const wchar_t* icu_data_path;
  const wchar_t* aot_library_path;
  const char* entry_point;  // never null; empty for the default entry point
  int entry_point_argc;
  const char** entry_point_argv;  // null when argc is 0
  int engine_option_a;
  int engine_option_b;
} TesseraDesktopEngineProperties;

// One message from the UI side to a host handler. Valid during the callback only,
// except response_handle, which stays valid until a response is sent for it or
// the engine ends.
typedef struct {
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  const TesseraDesktopMessageResponseHandle* response_handle;
} TesseraDesktopMessage;

typedef void (*TesseraDesktopMessageCallback)(TesseraDesktopMessengerRef messenger,
                                              const TesseraDesktopMessage* message,
                                              void* user_data);
typedef void (*TesseraDesktopBinaryReply)(const uint8_t* data, size_t data_size, void* user_data);
typedef void (*TesseraDesktopOnPluginRegistrarDestroyed)(TesseraDesktopPluginRegistrarRef registrar);
typedef void (*TesseraDesktopVoidCallback)(void* user_data);

// ---- Textures ----

typedef enum {
  kTesseraDesktopPixelBufferTexture = 0,
  kTesseraDesktopGpuSurfaceTexture = 1,
} TesseraDesktopTextureType;

typedef struct {
  const uint8_t* buffer;
  size_t width;
  size_t height;
  void (*release_callback)(void* release_context);
  void* release_context;
} TesseraDesktopPixelBuffer;

typedef struct {
  size_t struct_size;
  void* handle;
  size_t width;
  size_t height;
  size_t visible_width;
  size_t visible_height;
  int32_t format;
  void (*release_callback)(void* release_context);
  void* release_context;
} TesseraDesktopGpuSurfaceDescriptor;

typedef const TesseraDesktopPixelBuffer* (*TesseraDesktopPixelBufferTextureCallback)(
    size_t width, size_t height, void* user_data);
typedef const TesseraDesktopGpuSurfaceDescriptor* (*TesseraDesktopGpuSurfaceTextureCallback)(
    size_t width, size_t height, void* user_data);

typedef struct {
  TesseraDesktopPixelBufferTextureCallback callback;
  void* user_data;
} TesseraDesktopPixelBufferTextureConfig;

typedef struct {
  size_t struct_size;  // sizeof(TesseraDesktopGpuSurfaceTextureConfig), 32
  int32_t type;        // the texture's surface type
  TesseraDesktopGpuSurfaceTextureCallback callback;
  void* user_data;
} TesseraDesktopGpuSurfaceTextureConfig;

typedef struct {
  TesseraDesktopTextureType type;
  union {
    TesseraDesktopPixelBufferTextureConfig pixel_buffer_config;
    TesseraDesktopGpuSurfaceTextureConfig gpu_surface_config;
  };
} TesseraDesktopTextureInfo;

// ---- Engine ----

// Creates an engine that is not yet running. Null on failure.
TESSERA_EXPORT TesseraDesktopEngineRef
TesseraDesktopEngineCreate(const TesseraDesktopEngineProperties* engine_properties);
// Ends the engine: every registrar's destruction handler runs, then the messenger
// becomes unavailable. Returns false for a null engine.
TESSERA_EXPORT bool TesseraDesktopEngineDestroy(TesseraDesktopEngineRef engine);
TESSERA_EXPORT TesseraDesktopMessengerRef TesseraDesktopEngineGetMessenger(TesseraDesktopEngineRef engine);
// The registrar for a plugin name; the same name yields the same registrar.
// Null once the engine has ended (registrars are freed then).
TESSERA_EXPORT TesseraDesktopPluginRegistrarRef
TesseraDesktopEngineGetPluginRegistrar(TesseraDesktopEngineRef engine, const char* plugin_name);
TESSERA_EXPORT void TesseraDesktopEngineReloadSystemFonts(TesseraDesktopEngineRef engine);
// Replaces any pending callback; it runs once on the platform thread after the
// next frame the engine produces.
TESSERA_EXPORT void TesseraDesktopEngineSetNextFrameCallback(TesseraDesktopEngineRef engine,
                                                             TesseraDesktopVoidCallback callback,
                                                             void* user_data);

// ---- View controller and view ----

// Takes over the engine (also on failure) and runs it. Null on failure, in which
// case the engine has been ended.
TESSERA_EXPORT TesseraDesktopViewControllerRef
TesseraDesktopViewControllerCreate(int width, int height, TesseraDesktopEngineRef engine);
// Destroys the view and ends the engine the controller took over.
TESSERA_EXPORT void TesseraDesktopViewControllerDestroy(TesseraDesktopViewControllerRef controller);
TESSERA_EXPORT TesseraDesktopViewRef TesseraDesktopViewControllerGetView(TesseraDesktopViewControllerRef controller);
TESSERA_EXPORT void TesseraDesktopViewControllerForceRedraw(TesseraDesktopViewControllerRef controller);
// Offers a top-level window message to the engine. Returns true and sets *result
// when the engine consumed the message.
TESSERA_EXPORT bool TesseraDesktopViewControllerHandleTopLevelWindowProc(
    TesseraDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
    LRESULT* result);
// The view's window: non-null, owned by the engine, valid while the view exists.
TESSERA_EXPORT HWND TesseraDesktopViewGetHWND(TesseraDesktopViewRef view);

// ---- Process-wide ----

// DPI of a monitor; 96 for monitors nobody configured. Any thread.
TESSERA_EXPORT UINT TesseraDesktopGetDpiForMonitor(HMONITOR monitor);
TESSERA_EXPORT void TesseraDesktopResyncOutputStreams();

// ---- Messenger ----
//
// Host-to-UI traffic (Send, SendWithReply, SendResponse) is accepted on the platform
// thread only. A call from any other thread is a fault: one line naming the channel
// and the rule goes to standard error and the process ends at once, abnormally.

// Sends a message to the UI side without expecting a reply. Platform thread only.
TESSERA_EXPORT bool TesseraDesktopMessengerSend(TesseraDesktopMessengerRef messenger, const char* channel,
                                                const uint8_t* message, size_t message_size);
// Sends a message whose reply arrives through `reply` (exactly once, on the
// platform thread) unless false is returned, in which case `reply` is never called.
// Platform thread only.
TESSERA_EXPORT bool TesseraDesktopMessengerSendWithReply(TesseraDesktopMessengerRef messenger,
                                                         const char* channel, const uint8_t* message,
                                                         size_t message_size, TesseraDesktopBinaryReply reply,
                                                         void* user_data);
// Answers one incoming message. Platform thread only; callers hold the messenger
// lock and check availability first.
TESSERA_EXPORT void TesseraDesktopMessengerSendResponse(TesseraDesktopMessengerRef messenger,
                                                        const TesseraDesktopMessageResponseHandle* handle,
                                                        const uint8_t* data, size_t data_length);
// Installs (or with a null callback removes) the handler of a channel.
TESSERA_EXPORT void TesseraDesktopMessengerSetCallback(TesseraDesktopMessengerRef messenger, const char* channel,
                                                       TesseraDesktopMessageCallback callback, void* user_data);
// Reference counting: the messenger object lives until the last reference is
// released, also after its engine ended. Any thread.
TESSERA_EXPORT TesseraDesktopMessengerRef TesseraDesktopMessengerAddRef(TesseraDesktopMessengerRef messenger);
TESSERA_EXPORT void TesseraDesktopMessengerRelease(TesseraDesktopMessengerRef messenger);
// False once the engine has ended. Any thread; meaningful under the lock.
TESSERA_EXPORT bool TesseraDesktopMessengerIsAvailable(TesseraDesktopMessengerRef messenger);
// The lock that orders responses against engine shutdown. Any thread; not recursive.
TESSERA_EXPORT TesseraDesktopMessengerRef TesseraDesktopMessengerLock(TesseraDesktopMessengerRef messenger);
TESSERA_EXPORT void TesseraDesktopMessengerUnlock(TesseraDesktopMessengerRef messenger);

// ---- Plugin registrar ----

TESSERA_EXPORT TesseraDesktopMessengerRef
TesseraDesktopPluginRegistrarGetMessenger(TesseraDesktopPluginRegistrarRef registrar);
TESSERA_EXPORT TesseraDesktopTextureRegistrarRef
TesseraDesktopRegistrarGetTextureRegistrar(TesseraDesktopPluginRegistrarRef registrar);
// The engine's view, or null while the engine has none.
TESSERA_EXPORT TesseraDesktopViewRef TesseraDesktopPluginRegistrarGetView(TesseraDesktopPluginRegistrarRef registrar);
// Called with the registrar when the engine ends, before the messenger goes away.
TESSERA_EXPORT void TesseraDesktopPluginRegistrarSetDestructionHandler(
    TesseraDesktopPluginRegistrarRef registrar, TesseraDesktopOnPluginRegistrarDestroyed callback);

// ---- Texture registrar ----

// Returns the new texture's id (> 0), or -1 for a description it cannot use.
TESSERA_EXPORT int64_t TesseraDesktopTextureRegistrarRegisterExternalTexture(
    TesseraDesktopTextureRegistrarRef texture_registrar, const TesseraDesktopTextureInfo* info);
TESSERA_EXPORT bool TesseraDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    TesseraDesktopTextureRegistrarRef texture_registrar, int64_t texture_id);
// Removes the texture; `callback` (if any) then runs once with `user_data`.
TESSERA_EXPORT void TesseraDesktopTextureRegistrarUnregisterExternalTexture(
    TesseraDesktopTextureRegistrarRef texture_registrar, int64_t texture_id, TesseraDesktopVoidCallback callback,
    void* user_data);

}  // extern "C"
