// Engine stand-in: its testing interface, what tests and the UI application (platform/ui_app) see of it.
//
// These calls act on the current engine: the most recently created one that has not
// been freed. Calls that deliver messages to the host (DeliverToHost, RunNextFrame,
// ReplyToHost, ShutdownEngine) run the host's callbacks on the calling thread, which
// should be the platform thread (the engine's creator): the host answers there only.
// Waits made on the platform thread run a nested message loop, so the host's work
// handed to that thread goes on meanwhile; waits on other threads just block. Waits
// without a deadline are bounded by kWaitLimit, a guard against hangs and never a timing
// assertion. The names share the namespace of the UI-side driver built on them.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessera_desktop.h"

namespace tessera_driver {

inline constexpr std::chrono::seconds kWaitLimit{30};

enum class ReplyStatus {
  kPending,     // the host has not answered yet
  kReplied,     // the host answered; reply() holds the bytes
  kNoHandler,   // no handler was installed on the channel
  kEngineGone,  // the engine ended before an answer came
  kNoEngine,    // there was no engine to send to
};

// Something the host sent to the UI side.
struct HostMessage {
  uint64_t id = 0;  // increasing from 1 across the process
  // Place in the host's traffic, host messages and first responses counted together in
  // the order the stand-in took them (increasing across the process).
  uint64_t order = 0;
  std::string channel;
  std::vector<uint8_t> bytes;
  bool expects_reply = false;
};

// Last TesseraDesktopMessengerSetCallback seen for a channel.
struct CallbackRecord {
  bool has_callback = false;
  void* user_data = nullptr;
  int set_count = 0;  // all SetCallback calls for the channel, removals included
};

// Copy of the properties the current (or last created) engine was created with.
struct EngineProperties {
  std::wstring assets_path;
  std::wstring icu_data_path;
  std::wstring aot_library_path;
  std::string entry_point;
  std::vector<std::string> entry_point_arguments;
  int engine_option_a = 0;
  int engine_option_b = 0;
};

struct Counters {
  int engines_created = 0;
  int engines_ended = 0;
  int view_controllers_created = 0;
  int force_redraws = 0;
  int font_reloads = 0;
  int output_resyncs = 0;
  int frames = 0;
  int registrars_destroyed = 0;  // destruction handlers run at engine end
};

struct TextureRecord {
  TesseraDesktopTextureType type = kTesseraDesktopPixelBufferTexture;
  int32_t surface_type = 0;  // GPU-surface textures only
  int frames_available = 0;  // MarkExternalTextureFrameAvailable calls
};

// ---- Messages from the UI side ----

// Where the responses to one message the UI side delivered go.
class HostResponseSink {
 public:
  virtual ~HostResponseSink() = default;
  // The host responded; `order` is the first response's place in the host's traffic (see
  // HostMessage::order), 0 for any later one. Platform thread (a response from any other
  // ends the process first); must not call back into the engine.
  virtual void Responded(const uint8_t* data, size_t size, uint64_t order) = 0;
  // The engine ended before the host responded; at most once, never after Responded.
  // Platform thread; must not call back into the engine.
  virtual void EngineGone() = 0;
};

// Delivers `bytes` on `channel` to the current engine's handler on this thread. The
// engine holds `sink` weakly: a sink let go of gets nothing more. Returns kPending when
// the handler ran (its responses, or the engine's end, go to the sink, possibly already
// before this returns), else why nothing was delivered (kNoHandler, kEngineGone,
// kNoEngine). Any thread: the handler runs on this one, which should be the platform thread.
TESSERA_EXPORT ReplyStatus DeliverToHost(std::string_view channel, const std::vector<uint8_t>& bytes,
                                         const std::shared_ptr<HostResponseSink>& sink);

// True when the calling thread is the platform thread of a live engine. Any thread.
TESSERA_EXPORT bool OnPlatformThread();
// A nested message loop: dispatches the calling thread's messages until `done` holds or
// `deadline` passes, and returns done(). `done` is checked before each message; it must
// not need the caller's locks. A WM_QUIT is posted again for the outer loop and ends the
// wait. Platform thread.
TESSERA_EXPORT bool PumpMessagesUntil(std::chrono::steady_clock::time_point deadline,
                                      const std::function<bool()>& done);

// ---- Messages from the host ----

// Blocks until at least `count` host messages are queued; false after kWaitLimit.
TESSERA_EXPORT bool WaitForHostMessages(size_t count);
// Blocks until at least `count` host messages are queued; false once `deadline` passes
// without them. Any thread; on the platform thread it dispatches messages meanwhile.
TESSERA_EXPORT bool WaitForHostMessagesUntil(size_t count, std::chrono::steady_clock::time_point deadline);
// Removes and returns every queued host message, oldest first. The queue keeps at
// most 65536 messages; older ones are dropped first.
TESSERA_EXPORT std::vector<HostMessage> TakeHostMessages();
// Answers a host message sent with a reply; false when unknown or already answered.
TESSERA_EXPORT bool ReplyToHost(uint64_t id, const std::vector<uint8_t>& bytes);

// ---- Engine ----

TESSERA_EXPORT bool HasEngine();
// Ends the current engine now, as the view controller's destruction would:
// registrar destruction handlers, then the messenger becomes unavailable, then
// pending deliveries' sinks get EngineGone and unanswered host messages get empty
// replies. The handles stay valid until the host destroys them.
TESSERA_EXPORT void ShutdownEngine();
// Produces a frame: runs the pending next-frame callback once. False when no
// running engine or no callback was pending.
TESSERA_EXPORT bool RunNextFrame();
TESSERA_EXPORT std::optional<EngineProperties> LastEngineProperties();
TESSERA_EXPORT std::vector<std::string> EntryPointArguments();
TESSERA_EXPORT std::optional<CallbackRecord> LastSetCallback(std::string_view channel);
// Live (created and not yet freed) engines; for leak checks.
TESSERA_EXPORT int LiveEngineCount();
TESSERA_EXPORT Counters GetCounters();

// ---- The UI application ----

// The UI application's part in one view: made when a view controller starts, let go of
// when the view goes. Platform thread for every call.
class UiSession {
 public:
  virtual ~UiSession() = default;
  // The view showed a frame (after the host's next-frame callback ran).
  virtual void FrameShown() = 0;
  // The view and its controller are going; nothing of them may be used afterwards. Once.
  virtual void ViewEnded() = 0;
};

// What the engine runs in its views, as the real engine runs its UI application.
class UiApplication {
 public:
  virtual ~UiApplication() = default;
  // A view controller started: `view` is its window, `arguments` the engine's entry-point
  // arguments. Null for nothing to run in this view. Platform thread.
  virtual std::shared_ptr<UiSession> Start(HWND view, const std::vector<std::string>& arguments) = 0;
};

// Installs the UI application every later view controller starts (none by default: the
// views only show frames); null removes it. `application` must outlive every view started
// with it. Any thread; views already started keep their session.
TESSERA_EXPORT void InstallUiApplication(UiApplication* application);

// ---- Environment ----

TESSERA_EXPORT void SetMonitorDpi(HMONITOR monitor, UINT dpi);
TESSERA_EXPORT UINT GetMonitorDpi(HMONITOR monitor);
// Makes HandleTopLevelWindowProc consume `message` with `result`.
TESSERA_EXPORT void SetHandledWindowMessage(UINT message, LRESULT result);
// Messages offered through HandleTopLevelWindowProc, oldest first (last 1024).
TESSERA_EXPORT std::vector<UINT> OfferedWindowMessages();

// ---- Textures ----

TESSERA_EXPORT std::optional<TextureRecord> GetTexture(int64_t id);
// Asks the host's texture callback for its content at the given size; null when
// the id is unknown or of the other kind.
TESSERA_EXPORT const TesseraDesktopPixelBuffer* PullPixelBuffer(int64_t id, size_t width, size_t height);
TESSERA_EXPORT const TesseraDesktopGpuSurfaceDescriptor* PullGpuSurface(int64_t id, size_t width, size_t height);

// ---- Failure injection (each applies once) ----

TESSERA_EXPORT void FailNextEngineCreate();
TESSERA_EXPORT void FailNextViewControllerCreate();
TESSERA_EXPORT void FailNextSendWithReply();

// Clears settings, counters, failure injections and queued host messages. Live
// engines stay as they are.
TESSERA_EXPORT void Reset();

}  // namespace tessera_driver
