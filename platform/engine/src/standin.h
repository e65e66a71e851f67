// Engine stand-in internals: the objects behind the opaque handles and the process-wide state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tessera_desktop.h"
#include "tessera_testing.h"

struct TesseraDesktopMessageResponseHandle {
  int unused = 0;
};

struct TesseraDesktopMessenger {
  // The thread that created the engine: the only one host-to-UI traffic may come from.
  std::thread::id platform_thread = std::this_thread::get_id();
  std::atomic<int> refs{1};
  std::atomic<bool> available{true};
  std::mutex host_lock;  // TesseraDesktopMessengerLock / Unlock

  // Guards the tables below; never held while host code runs.
  std::mutex mu;
  struct Handler {
    TesseraDesktopMessageCallback callback = nullptr;
    void* user_data = nullptr;
  };
  std::map<std::string, Handler> handlers;
  std::map<std::string, tessera_driver::CallbackRecord> records;
  // Messages awaiting a response; expired entries are purged as the table grows.
  struct Pending {
    std::weak_ptr<tessera_driver::HostResponseSink> sink;
    std::string channel;
    bool answered = false;  // the first response has come
  };
  std::unordered_map<const TesseraDesktopMessageResponseHandle*, Pending> pending;
  size_t purge_at = 64;
  // Response handles are numbered, never recycled while the engine lives: a late
  // response to a dropped call must not reach a later call.
  uintptr_t next_response_handle = 1;
};

struct TesseraDesktopView {
  HWND hwnd = nullptr;  // a window of the Win32 stand-in, made by the view controller
};

namespace tessera_standin {
struct ViewSide;  // frames and the UI application's session of one view (view_window.cc)
}

struct TesseraDesktopTextureRegistrar {
  struct Texture {
    TesseraDesktopTextureInfo info{};
    int frames_available = 0;
  };
  std::map<int64_t, Texture> textures;
};

struct TesseraDesktopPluginRegistrar {
  TesseraDesktopEngine* engine = nullptr;
  TesseraDesktopOnPluginRegistrarDestroyed on_destroyed = nullptr;
  TesseraDesktopTextureRegistrar textures;
};

struct TesseraDesktopViewController;

struct TesseraDesktopEngine {
  tessera_driver::EngineProperties properties;
  TesseraDesktopMessenger* messenger = nullptr;  // one reference held until freed
  std::map<std::string, std::unique_ptr<TesseraDesktopPluginRegistrar>> registrars;
  TesseraDesktopViewController* controller = nullptr;
  TesseraDesktopVoidCallback next_frame = nullptr;
  void* next_frame_data = nullptr;
  bool running = false;
  bool ended = false;
};

struct TesseraDesktopViewController {
  TesseraDesktopEngine* engine = nullptr;  // owned
  TesseraDesktopView view;
  int width = 0;
  int height = 0;
  std::shared_ptr<tessera_standin::ViewSide> side;
};

namespace tessera_standin {

// Process-wide state of the stand-in. Guarded by `mu`; host callbacks are never
// run while it is held.
struct Global {
  std::mutex mu;
  std::vector<TesseraDesktopEngine*> engines;  // live, creation order; back() is current
  std::optional<tessera_driver::EngineProperties> last_properties;
  tessera_driver::Counters counters;
  std::map<HMONITOR, UINT> dpi;
  std::map<UINT, LRESULT> handled_messages;
  std::deque<UINT> offered_messages;
  bool fail_engine_create = false;
  bool fail_view_controller_create = false;
  bool fail_send_with_reply = false;

  // Host-to-UI messages.
  std::condition_variable host_cv;
  std::deque<tessera_driver::HostMessage> host_messages;
  uint64_t next_host_message_id = 1;
  uint64_t next_traffic_order = 1;  // host messages and first responses
  struct HostReply {
    TesseraDesktopMessenger* messenger;
    TesseraDesktopBinaryReply reply;
    void* user_data;
  };
  std::map<uint64_t, HostReply> host_replies;

  tessera_driver::UiApplication* ui_application = nullptr;

  int64_t next_texture_id = 1;
};

Global& State();

inline constexpr size_t kMaxHostMessages = 65536;
inline constexpr size_t kMaxOfferedMessages = 1024;

// Ends an engine once: registrar handlers, availability off, pending calls and
// host replies resolved. Platform thread; `State().mu` must not be held.
void EndEngine(TesseraDesktopEngine* engine);
// Ends (if needed) and frees an engine. Same threading as EndEngine.
void FreeEngine(TesseraDesktopEngine* engine);

}  // namespace tessera_standin
