// Engine stand-in: the UI-side driver.
#include <utility>

#include "message_pump.h"
#include "standin.h"

namespace tessera_driver {

using tessera_standin::Global;
using tessera_standin::State;

// Plays the UI side of the message channels: it sends bytes to the host's handlers, collects what
// the host sent and answers it. Send finds the handler on the newest engine's messenger, files a
// shared CallState as pending and runs the handler; the returned Call waits on that state or reads
// it. The other functions mostly read or set the process-wide State() under its mutex. Host
// callbacks run with that mutex released, because they may come back into functions that lock it.
void CallState::Resolve(ReplyStatus to) {
  std::lock_guard lock(mu);
  // The first outcome stays: once status has left kPending, a later Resolve changes nothing and
  // wakes nobody.
  if (status != ReplyStatus::kPending) return;
  status = to;
  cv.notify_all();
}

Call::Call(std::shared_ptr<CallState> state) : state_(std::move(state)) {}

ReplyStatus Call::status() const {
  std::lock_guard lock(state_->mu);
  return state_->status;
}

ReplyStatus Call::Wait() const { return WaitUntil(std::chrono::steady_clock::now() + kWaitLimit); }

// Returns the status found when the wait ends, so kPending here means that no outcome came in
// time.
ReplyStatus Call::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  // The answer can only come from the platform thread: waiting there, it must keep turning.
  if (tessera_standin::OnPlatformThread()) {
    // The state's mutex is taken for each check, not across the pump, so an answer that arrives
    // through a pumped message can lock it.
    tessera_standin::PumpMessagesUntil(deadline, [this] { return status() != ReplyStatus::kPending; });
    return status();
  }
  std::unique_lock lock(state_->mu);
  // The predicate covers an outcome set before the wait began as well as spurious wake-ups.
  state_->cv.wait_until(lock, deadline, [&] { return state_->status != ReplyStatus::kPending; });
  return state_->status;
}

std::vector<uint8_t> Call::reply() const {
  std::lock_guard lock(state_->mu);
  return state_->reply;
}

int Call::responses() const {
  std::lock_guard lock(state_->mu);
  return state_->responses;
}

uint64_t Call::reply_order() const {
  std::lock_guard lock(state_->mu);
  return state_->reply_order;
}

namespace {

// The current engine's messenger with a reference taken, or null.
TesseraDesktopMessenger* CurrentMessenger(bool* ended) {
  // FreeEngine unlists an engine under this same mutex before it drops the engine's messenger
  // reference, so the reference below is taken while the messenger still exists. The caller must
  // release it. *ended is written only when there is an engine.
  auto& g = State();
  std::lock_guard lock(g.mu);
  if (g.engines.empty()) return nullptr;
  TesseraDesktopEngine* engine = g.engines.back();
  *ended = engine->ended;
  return TesseraDesktopMessengerAddRef(engine->messenger);
}

// Writes a type byte, the length and then the characters. Lengths below 254 take one byte; longer
// ones take a marker and a little-endian number. A length of 300 (0x012C) gives 254, 44, 1; a
// length of 70000 (0x11170) gives 255, 0x70, 0x11, 0x01, 0x00.
void AppendString(std::vector<uint8_t>& out, std::string_view s) {
  out.push_back(7);  // string value
  const size_t n = s.size();
  if (n < 254) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(254);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
  } else {
    out.push_back(255);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

// The handler runs on the calling thread before Send returns, so a quick answer may already be in
// the Call. With no engine, an ended one or no handler, the Call comes back already settled with
// the matching status.
Call Send(std::string_view channel, std::vector<uint8_t> bytes) {
  auto call = std::make_shared<CallState>();
  call->channel = channel;
  bool ended = false;
  TesseraDesktopMessenger* messenger = CurrentMessenger(&ended);
  if (messenger == nullptr) {
    call->status = ReplyStatus::kNoEngine;
    return Call(call);
  }
  const std::string name(channel);
  TesseraDesktopMessenger::Handler handler;
  const TesseraDesktopMessageResponseHandle* response_handle = nullptr;
  {
    std::lock_guard lock(messenger->mu);
    auto it = messenger->handlers.find(name);
    // Tested before the missing handler, because EndEngine clears the handlers: the other order
    // would report kNoHandler for an engine that has ended.
    if (ended || !messenger->available.load()) {
      call->status = ReplyStatus::kEngineGone;
    } else if (it == messenger->handlers.end()) {
      call->status = ReplyStatus::kNoHandler;
    } else {
      // Copied out so that the callback runs without mu held and can use the messenger itself.
      handler = it->second;
      if (messenger->pending.size() >= messenger->purge_at) {
        std::erase_if(messenger->pending, [](const auto& entry) { return entry.second.expired(); });
        // Expired entries are swept only when the map reaches this limit, which is then set to
        // twice what is left, at least 64. With 40 entries left the next sweep comes at 80, with
        // 10 left at 64.
        messenger->purge_at = std::max<size_t>(64, messenger->pending.size() * 2);
      }
      // Opaque to the host, which only hands it back.
      response_handle =
          reinterpret_cast<const TesseraDesktopMessageResponseHandle*>(messenger->next_response_handle++);
      messenger->pending[response_handle] = call;
    }
  }
  if (handler.callback != nullptr) {
    // The message points into the local name and bytes, so its pointers hold only during the
    // callback. The copy in name also supplies the terminating zero that a string_view need not
    // have.
    TesseraDesktopMessage message{sizeof(TesseraDesktopMessage), name.c_str(), bytes.data(), bytes.size(),
                                  response_handle};
    handler.callback(messenger, &message, handler.user_data);
  }
  TesseraDesktopMessengerRelease(messenger);
  return Call(call);
}

// The arguments are appended as they are, so they must already be encoded. For "listen" the result
// starts with 7, 6 and the six letters.
std::vector<uint8_t> MethodCallBytes(std::string_view method, const std::vector<uint8_t>& encoded_arguments) {
  std::vector<uint8_t> out;
  AppendString(out, method);
  out.insert(out.end(), encoded_arguments.begin(), encoded_arguments.end());
  return out;
}

Call Listen(std::string_view channel, const std::vector<uint8_t>& encoded_arguments) {
  return Send(channel, MethodCallBytes("listen", encoded_arguments));
}

Call Cancel(std::string_view channel, const std::vector<uint8_t>& encoded_arguments) {
  return Send(channel, MethodCallBytes("cancel", encoded_arguments));
}

bool WaitForHostMessages(size_t count) {
  return WaitForHostMessagesUntil(count, std::chrono::steady_clock::now() + kWaitLimit);
}

// Counts the messages queued now, so those already removed by TakeHostMessages do not help to
// reach count. A count of 0 succeeds at once.
bool WaitForHostMessagesUntil(size_t count, std::chrono::steady_clock::time_point deadline) {
  auto& g = State();
  if (tessera_standin::OnPlatformThread()) {
    return tessera_standin::PumpMessagesUntil(deadline, [&] {
      std::lock_guard lock(g.mu);
      return g.host_messages.size() >= count;
    });
  }
  std::unique_lock lock(g.mu);
  return g.host_cv.wait_until(lock, deadline, [&] { return g.host_messages.size() >= count; });
}

std::vector<HostMessage> TakeHostMessages() {
  auto& g = State();
  std::lock_guard lock(g.mu);
  std::vector<HostMessage> out(std::make_move_iterator(g.host_messages.begin()),
                               std::make_move_iterator(g.host_messages.end()));
  // Moving the elements out leaves emptied ones behind; without this they would be counted and
  // taken again.
  g.host_messages.clear();
  return out;
}

// False means that no reply is open under this id, for instance because it was answered before or
// its engine has ended.
bool ReplyToHost(uint64_t id, const std::vector<uint8_t>& bytes) {
  Global::HostReply reply;
  {
    auto& g = State();
    std::lock_guard lock(g.mu);
    auto it = g.host_replies.find(id);
    if (it == g.host_replies.end()) return false;
    reply = it->second;
    // Removed before the reply is made, so a second call with the same id, or EndEngine, cannot
    // answer it again.
    g.host_replies.erase(it);
  }
  reply.reply(bytes.empty() ? nullptr : bytes.data(), bytes.size(), reply.user_data);
  return true;
}

bool HasEngine() {
  std::lock_guard lock(State().mu);
  return !State().engines.empty();
}

// The engine is ended but stays listed until FreeEngine, so HasEngine remains true and later sends
// give kEngineGone, not kNoEngine.
void ShutdownEngine() {
  TesseraDesktopEngine* engine;
  {
    std::lock_guard lock(State().mu);
    if (State().engines.empty()) return;
    engine = State().engines.back();
  }
  tessera_standin::EndEngine(engine);
}

bool RunNextFrame() {
  TesseraDesktopVoidCallback callback = nullptr;
  void* data = nullptr;
  {
    auto& g = State();
    std::lock_guard lock(g.mu);
    if (g.engines.empty() || !g.engines.back()->running) return false;
    // Counted even if no callback is waiting, in which case the function still returns false.
    ++g.counters.frames;
    // A callback serves one frame. Clearing the slot before the call lets the callback register
    // its successor without having it wiped afterwards.
    callback = std::exchange(g.engines.back()->next_frame, nullptr);
    data = std::exchange(g.engines.back()->next_frame_data, nullptr);
  }
  if (callback == nullptr) return false;
  callback(data);
  return true;
}

// Holds the properties of the last engine created, even after that engine is freed.
std::optional<EngineProperties> LastEngineProperties() {
  std::lock_guard lock(State().mu);
  return State().last_properties;
}

std::vector<std::string> EntryPointArguments() {
  std::lock_guard lock(State().mu);
  if (!State().last_properties) return {};
  return State().last_properties->entry_point_arguments;
}

// Also works after ShutdownEngine, as EndEngine clears the handlers but not the records.
std::optional<CallbackRecord> LastSetCallback(std::string_view channel) {
  bool ended = false;
  TesseraDesktopMessenger* messenger = CurrentMessenger(&ended);
  if (messenger == nullptr) return std::nullopt;
  std::optional<CallbackRecord> out;
  {
    std::lock_guard lock(messenger->mu);
    auto it = messenger->records.find(std::string(channel));
    if (it != messenger->records.end()) out = it->second;
  }
  TesseraDesktopMessengerRelease(messenger);
  return out;
}

int LiveEngineCount() {
  std::lock_guard lock(State().mu);
  return static_cast<int>(State().engines.size());
}

Counters GetCounters() {
  std::lock_guard lock(State().mu);
  return State().counters;
}

// Takes precedence over the system's value in TesseraDesktopGetDpiForMonitor until Reset clears
// it.
void SetMonitorDpi(HMONITOR monitor, UINT dpi) {
  std::lock_guard lock(State().mu);
  State().dpi[monitor] = dpi;
}

UINT GetMonitorDpi(HMONITOR monitor) { return TesseraDesktopGetDpiForMonitor(monitor); }

// From now on TesseraDesktopViewControllerHandleTopLevelWindowProc reports this message as handled
// and returns result; a second call for the same message replaces the value.
void SetHandledWindowMessage(UINT message, LRESULT result) {
  std::lock_guard lock(State().mu);
  State().handled_messages[message] = result;
}

std::vector<UINT> OfferedWindowMessages() {
  std::lock_guard lock(State().mu);
  return {State().offered_messages.begin(), State().offered_messages.end()};
}

namespace {

// The texture with `id` among the live engines' registrars. Caller holds State().mu.
TesseraDesktopTextureRegistrar::Texture* FindTexture(int64_t id) {
  // The returned pointer leads into a registrar's map, so it must not be used once the lock is
  // released.
  for (auto* engine : State().engines) {
    for (auto& [name, registrar] : engine->registrars) {
      auto it = registrar->textures.textures.find(id);
      if (it != registrar->textures.textures.end()) return &it->second;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<TextureRecord> GetTexture(int64_t id) {
  std::lock_guard lock(State().mu);
  auto* texture = FindTexture(id);
  if (texture == nullptr) return std::nullopt;
  TextureRecord record;
  record.type = texture->info.type;
  if (record.type == kTesseraDesktopGpuSurfaceTexture) record.surface_type = texture->info.gpu_surface_config.type;
  record.frames_available = texture->frames_available;
  return record;
}

const TesseraDesktopPixelBuffer* PullPixelBuffer(int64_t id, size_t width, size_t height) {
  TesseraDesktopPixelBufferTextureConfig config{};
  {
    std::lock_guard lock(State().mu);
    auto* texture = FindTexture(id);
    if (texture == nullptr || texture->info.type != kTesseraDesktopPixelBufferTexture) return nullptr;
    // Copied so that the callback can run after the lock is released. An unknown id or a texture
    // of another type gives null without any call.
    config = texture->info.pixel_buffer_config;
  }
  return config.callback(width, height, config.user_data);
}

const TesseraDesktopGpuSurfaceDescriptor* PullGpuSurface(int64_t id, size_t width, size_t height) {
  TesseraDesktopGpuSurfaceTextureConfig config{};
  {
    std::lock_guard lock(State().mu);
    auto* texture = FindTexture(id);
    if (texture == nullptr || texture->info.type != kTesseraDesktopGpuSurfaceTexture) return nullptr;
    config = texture->info.gpu_surface_config;
  }
  return config.callback(width, height, config.user_data);
}

// Works once: the next create call with valid properties uses the flag up.
void FailNextEngineCreate() {
  std::lock_guard lock(State().mu);
  State().fail_engine_create = true;
}

void FailNextViewControllerCreate() {
  std::lock_guard lock(State().mu);
  State().fail_view_controller_create = true;
}

void FailNextSendWithReply() {
  std::lock_guard lock(State().mu);
  State().fail_send_with_reply = true;
}

// Listed engines, last_properties and open host replies are left alone, so a message dropped here
// can still be answered by its id.
void Reset() {
  auto& g = State();
  std::lock_guard lock(g.mu);
  g.counters = {};
  g.dpi.clear();
  g.handled_messages.clear();
  g.offered_messages.clear();
  g.fail_engine_create = g.fail_view_controller_create = g.fail_send_with_reply = false;
  g.host_messages.clear();
}

}  // namespace tessera_driver
