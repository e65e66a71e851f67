// Engine stand-in: the UI side, through which tests drive the host as the UI application would.
//
// The driver acts on the current engine: the most recently created one that has
// not been freed. Calls that deliver messages to the host (Send, Listen, Cancel,
// RunNextFrame, ReplyToHost, ShutdownEngine) run the host's callbacks on the
// calling thread, which should be the platform thread (the engine's creator): the
// host answers there only. Waits made on the platform thread run a nested message
// loop, so the host's work handed to that thread goes on while the UI side waits, as
// it would with the UI application on a thread of its own; waits on other threads
// just block. Waits without a deadline are bounded by kWaitLimit, a guard against
// hangs and never a timing assertion.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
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

struct CallState;

// One message the UI side sent to the host. Copies share the same state.
class TESSERA_EXPORT Call {
 public:
  explicit Call(std::shared_ptr<CallState> state);
  ReplyStatus status() const;
  // Blocks until the status leaves kPending or kWaitLimit passes; returns it.
  ReplyStatus Wait() const;
  // Blocks until the status leaves kPending or `deadline` passes; returns it. Any
  // thread; on the platform thread it dispatches messages meanwhile.
  ReplyStatus WaitUntil(std::chrono::steady_clock::time_point deadline) const;
  // The first response's bytes (empty until then).
  std::vector<uint8_t> reply() const;
  // How many responses the host sent for this message (the first one counts).
  int responses() const;
  // Where the first response came in the host's traffic: its place among host messages
  // and responses together (see HostMessage::order); 0 until it came.
  uint64_t reply_order() const;

 private:
  std::shared_ptr<CallState> state_;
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

// Delivers `bytes` on `channel` to the host's handler on this thread.
TESSERA_EXPORT Call Send(std::string_view channel, std::vector<uint8_t> bytes);
// Standard method-call bytes: the name as a string value, then the encoded arguments.
TESSERA_EXPORT std::vector<uint8_t> MethodCallBytes(std::string_view method,
                                                    const std::vector<uint8_t>& encoded_arguments = {0x00});
// "listen" / "cancel" on an event channel with the given encoded arguments.
TESSERA_EXPORT Call Listen(std::string_view channel, const std::vector<uint8_t>& encoded_arguments = {0x00});
TESSERA_EXPORT Call Cancel(std::string_view channel, const std::vector<uint8_t>& encoded_arguments = {0x00});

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
// pending calls resolve as kEngineGone and unanswered host messages get empty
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
