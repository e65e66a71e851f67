// Engine stand-in: the testing interface.
#include <utility>

#include "standin.h"

namespace tessera_driver {

using tessera_standin::Global;
using tessera_standin::State;

namespace {

// The current engine's messenger with a reference taken, or null.
TesseraDesktopMessenger* CurrentMessenger(bool* ended) {
  auto& g = State();
  std::lock_guard lock(g.mu);
  if (g.engines.empty()) return nullptr;
  TesseraDesktopEngine* engine = g.engines.back();
  *ended = engine->ended;
  return TesseraDesktopMessengerAddRef(engine->messenger);
}

}  // namespace

ReplyStatus DeliverToHost(std::string_view channel, const std::vector<uint8_t>& bytes,
                          const std::shared_ptr<HostResponseSink>& sink) {
  bool ended = false;
  TesseraDesktopMessenger* messenger = CurrentMessenger(&ended);
  if (messenger == nullptr) return ReplyStatus::kNoEngine;
  const std::string name(channel);
  ReplyStatus status = ReplyStatus::kPending;
  TesseraDesktopMessenger::Handler handler;
  const TesseraDesktopMessageResponseHandle* response_handle = nullptr;
  {
    std::lock_guard lock(messenger->mu);
    auto it = messenger->handlers.find(name);
    if (ended || !messenger->available.load()) {
      status = ReplyStatus::kEngineGone;
    } else if (it == messenger->handlers.end()) {
      status = ReplyStatus::kNoHandler;
    } else {
      handler = it->second;
      if (messenger->pending.size() >= messenger->purge_at) {
        std::erase_if(messenger->pending, [](const auto& entry) { return entry.second.sink.expired(); });
        messenger->purge_at = std::max<size_t>(64, messenger->pending.size() * 2);
      }
      // Opaque to the host, which only hands it back.
      response_handle =
          reinterpret_cast<const TesseraDesktopMessageResponseHandle*>(messenger->next_response_handle++);
      messenger->pending[response_handle] = {sink, name, false};
    }
  }
  if (handler.callback != nullptr) {
    TesseraDesktopMessage message{sizeof(TesseraDesktopMessage), name.c_str(), bytes.data(), bytes.size(),
                                  response_handle};
    handler.callback(messenger, &message, handler.user_data);
  }
  TesseraDesktopMessengerRelease(messenger);
  return status;
}

bool WaitForHostMessages(size_t count) {
  return WaitForHostMessagesUntil(count, std::chrono::steady_clock::now() + kWaitLimit);
}

bool WaitForHostMessagesUntil(size_t count, std::chrono::steady_clock::time_point deadline) {
  auto& g = State();
  if (OnPlatformThread()) {
    return PumpMessagesUntil(deadline, [&] {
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
  g.host_messages.clear();
  return out;
}

bool ReplyToHost(uint64_t id, const std::vector<uint8_t>& bytes) {
  Global::HostReply reply;
  {
    auto& g = State();
    std::lock_guard lock(g.mu);
    auto it = g.host_replies.find(id);
    if (it == g.host_replies.end()) return false;
    reply = it->second;
    g.host_replies.erase(it);
  }
  reply.reply(bytes.empty() ? nullptr : bytes.data(), bytes.size(), reply.user_data);
  return true;
}

bool HasEngine() {
  std::lock_guard lock(State().mu);
  return !State().engines.empty();
}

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
    ++g.counters.frames;
    callback = std::exchange(g.engines.back()->next_frame, nullptr);
    data = std::exchange(g.engines.back()->next_frame_data, nullptr);
  }
  if (callback == nullptr) return false;
  callback(data);
  return true;
}

std::optional<EngineProperties> LastEngineProperties() {
  std::lock_guard lock(State().mu);
  return State().last_properties;
}

std::vector<std::string> EntryPointArguments() {
  std::lock_guard lock(State().mu);
  if (!State().last_properties) return {};
  return State().last_properties->entry_point_arguments;
}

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

void SetMonitorDpi(HMONITOR monitor, UINT dpi) {
  std::lock_guard lock(State().mu);
  State().dpi[monitor] = dpi;
}

UINT GetMonitorDpi(HMONITOR monitor) { return TesseraDesktopGetDpiForMonitor(monitor); }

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

void InstallUiApplication(UiApplication* application) {
  std::lock_guard lock(State().mu);
  State().ui_application = application;
}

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
