// Engine stand-in: engine, view controller, view, plugin registrars and process-wide calls.
#include <algorithm>
#include <utility>

#include <shellscalingapi.h>

#include "standin.h"
#include "view_window.h"

namespace tessera_standin {

// Implements the C interface for engines, view controllers and plugin registrars on top of one
// process-wide State(). An engine is created idle, starts running when a view controller takes it
// over, and is then owned by that controller. Both destroy calls lead to FreeEngine, which runs
// EndEngine and then unlists and deletes the engine. EndEngine can also run alone, leaving an
// ended engine that refuses new registrars, frame callbacks and controllers. The shared mutex
// guards the lists, flags and counters, and is released before plugin or reply callbacks run.
Global& State() {
  static Global* const global = new Global();  // outlives every engine, also at exit
  return *global;
}

// Shuts down in a fixed order: mark as ended, notify plugins, make the messenger unavailable,
// settle open calls from the UI side, give empty replies to the host, destroy the registrars. The
// engine object itself stays valid.
void EndEngine(TesseraDesktopEngine* engine) {
  auto& g = State();
  std::vector<TesseraDesktopPluginRegistrar*> registrars;
  {
    std::lock_guard lock(g.mu);
    // Makes the call repeatable: FreeEngine calls it again for an engine that was shut down
    // earlier, and plugins must not be notified twice.
    if (engine->ended) return;
    engine->ended = true;
    engine->running = false;
    engine->next_frame = nullptr;
    engine->next_frame_data = nullptr;
    ++g.counters.engines_ended;
    // Plain pointers are enough, since the registrars stay owned by the engine until the last
    // line, and none can be added once ended is set.
    for (auto& [name, registrar] : engine->registrars) registrars.push_back(registrar.get());
  }
  // Plugins go while the messenger still works, as they may remove handlers.
  for (auto* registrar : registrars) {
    // A registrar without a handler is not counted in registrars_destroyed.
    if (registrar->on_destroyed == nullptr) continue;
    registrar->on_destroyed(registrar);
    std::lock_guard lock(g.mu);
    ++g.counters.registrars_destroyed;
  }
  TesseraDesktopMessenger* messenger = engine->messenger;
  {
    // Under the host lock, so a response in progress completes before the switch.
    std::lock_guard lock(messenger->host_lock);
    messenger->available.store(false);
  }
  // Gathered under the messenger's mutex but told after its release, so EngineGone does not run
  // with that mutex held.
  std::vector<std::shared_ptr<tessera_driver::HostResponseSink>> unanswered;
  {
    std::lock_guard lock(messenger->mu);
    for (auto& [handle, pending] : messenger->pending) {
      if (pending.answered) continue;
      // Pending entries do not keep their sinks alive; one that is already gone has nobody left to
      // tell.
      if (auto sink = pending.sink.lock()) unanswered.push_back(std::move(sink));
    }
    messenger->pending.clear();
    messenger->handlers.clear();
  }
  for (auto& sink : unanswered) sink->EngineGone();
  // The UI side is gone: every unanswered host message gets the empty reply.
  std::vector<Global::HostReply> replies;
  {
    std::lock_guard lock(g.mu);
    for (auto it = g.host_replies.begin(); it != g.host_replies.end();) {
      // Other engines may have open replies in the same map, and those must stay.
      if (it->second.messenger == messenger) {
        replies.push_back(it->second);
        it = g.host_replies.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : replies) r.reply(nullptr, 0, r.user_data);
  std::lock_guard lock(g.mu);
  // Last, because the destruction handlers above still use the registrars. The textures go with
  // them, so FindTexture no longer finds any of this engine's.
  engine->registrars.clear();
}

// Ending comes first because it needs the messenger and the registrars. Unlisting comes before the
// release so that no driver call can pick up an engine about to be deleted. The pointer is invalid
// afterwards.
void FreeEngine(TesseraDesktopEngine* engine) {
  EndEngine(engine);
  auto& g = State();
  {
    std::lock_guard lock(g.mu);
    std::erase(g.engines, engine);
  }
  TesseraDesktopMessengerRelease(engine->messenger);
  delete engine;
}

}  // namespace tessera_standin

using tessera_standin::State;

namespace {

std::wstring WideOrEmpty(const wchar_t* s) { return s != nullptr ? std::wstring(s) : std::wstring(); }

}  // namespace

extern "C" {

// Null properties, a negative argument count, or a positive count without an array give null. A
// count of 0 with a null array is accepted.
TesseraDesktopEngineRef TesseraDesktopEngineCreate(const TesseraDesktopEngineProperties* p) {
  if (p == nullptr || p->entry_point_argc < 0 || (p->entry_point_argc > 0 && p->entry_point_argv == nullptr)) {
    return nullptr;
  }
  auto& g = State();
  std::lock_guard lock(g.mu);
  // Reached only with valid properties, so a call rejected above leaves the requested failure for
  // the next one.
  if (std::exchange(g.fail_engine_create, false)) return nullptr;
  auto* engine = new TesseraDesktopEngine();
  engine->properties.assets_path = WideOrEmpty(p->assets_path);
  engine->properties.icu_data_path = WideOrEmpty(p->icu_data_path);
  engine->properties.aot_library_path = WideOrEmpty(p->aot_library_path);
  engine->properties.entry_point = p->entry_point != nullptr ? p->entry_point : "";
  for (int i = 0; i < p->entry_point_argc; ++i) {
    const char* arg = p->entry_point_argv[i];
    // A null argument becomes an empty string, which keeps the positions of the later ones.
    engine->properties.entry_point_arguments.emplace_back(arg != nullptr ? arg : "");
  }
  engine->properties.engine_option_a = p->engine_option_a;
  engine->properties.engine_option_b = p->engine_option_b;
  engine->messenger = new TesseraDesktopMessenger();
  g.last_properties = engine->properties;
  // The back of the list is the engine that the driver's functions act on, so a new engine takes
  // over from an older one at once.
  g.engines.push_back(engine);
  ++g.counters.engines_created;
  return engine;
}

bool TesseraDesktopEngineDestroy(TesseraDesktopEngineRef engine) {
  if (engine == nullptr) return false;
  tessera_standin::FreeEngine(engine);
  return true;
}

// Adds no reference: a caller that keeps the messenger beyond the engine's life must take its own.
TesseraDesktopMessengerRef TesseraDesktopEngineGetMessenger(TesseraDesktopEngineRef engine) {
  return engine != nullptr ? engine->messenger : nullptr;
}

TesseraDesktopPluginRegistrarRef TesseraDesktopEngineGetPluginRegistrar(TesseraDesktopEngineRef engine,
                                                                        const char* plugin_name) {
  if (engine == nullptr || plugin_name == nullptr) return nullptr;
  std::lock_guard lock(State().mu);
  // EndEngine has already gathered the registrars by then, so a new one would miss its destruction
  // call.
  if (engine->ended) return nullptr;
  // One registrar exists per plugin name: the first request fills the slot, later ones return the
  // same pointer.
  auto& slot = engine->registrars[plugin_name];
  if (!slot) {
    slot = std::make_unique<TesseraDesktopPluginRegistrar>();
    slot->engine = engine;
  }
  return slot.get();
}

void TesseraDesktopEngineReloadSystemFonts(TesseraDesktopEngineRef engine) {
  if (engine == nullptr) return;
  std::lock_guard lock(State().mu);
  ++State().counters.font_reloads;
}

// Replaces a callback that has not run yet, and null removes it. RunNextFrame uses it once.
void TesseraDesktopEngineSetNextFrameCallback(TesseraDesktopEngineRef engine, TesseraDesktopVoidCallback callback,
                                              void* user_data) {
  if (engine == nullptr) return;
  std::lock_guard lock(State().mu);
  if (engine->ended) return;
  engine->next_frame = callback;
  engine->next_frame_data = user_data;
}

// Takes over the engine whatever the result: on failure the engine is freed too, so the caller
// must neither use nor destroy it after a null return. An engine can have one controller.
TesseraDesktopViewControllerRef TesseraDesktopViewControllerCreate(int width, int height,
                                                                   TesseraDesktopEngineRef engine) {
  if (engine == nullptr) return nullptr;
  auto& g = State();
  bool fail;
  {
    std::lock_guard lock(g.mu);
    // The flag is read first, so it is used up even when the engine would have been refused
    // anyway.
    fail = std::exchange(g.fail_view_controller_create, false) || engine->ended || engine->controller != nullptr;
  }
  if (fail) {
    // The controller took the engine over, so a failed start still ends it.
    tessera_standin::FreeEngine(engine);
    return nullptr;
  }
  auto* controller = new TesseraDesktopViewController();
  controller->engine = engine;
  controller->width = width;
  controller->height = height;
  {
    std::lock_guard lock(g.mu);
    engine->running = true;  // the view's first frame needs a running engine
  }
  if (!tessera_standin::AttachView(controller)) {
    tessera_standin::FreeEngine(engine);
    delete controller;
    return nullptr;
  }
  std::lock_guard lock(g.mu);
  // Set only after the view is attached, so TesseraDesktopPluginRegistrarGetView gives null until
  // then.
  engine->controller = controller;
  engine->running = true;
  ++g.counters.view_controllers_created;
  return controller;
}

// The view is detached while its engine still exists, and the controller goes last because it
// holds the engine pointer and the view. View pointers handed out earlier end here.
void TesseraDesktopViewControllerDestroy(TesseraDesktopViewControllerRef controller) {
  if (controller == nullptr) return;
  tessera_standin::DetachView(controller);
  tessera_standin::FreeEngine(controller->engine);
  delete controller;
}

TesseraDesktopViewRef TesseraDesktopViewControllerGetView(TesseraDesktopViewControllerRef controller) {
  return controller != nullptr ? &controller->view : nullptr;
}

void TesseraDesktopViewControllerForceRedraw(TesseraDesktopViewControllerRef controller) {
  if (controller == nullptr) return;
  {
    std::lock_guard lock(State().mu);
    ++State().counters.force_redraws;
  }
  tessera_standin::ScheduleFrame(controller);
}

// Records each offered message, then answers from the table filled by SetHandledWindowMessage. A
// message not in that table returns false and leaves *result untouched.
bool TesseraDesktopViewControllerHandleTopLevelWindowProc(TesseraDesktopViewControllerRef controller, HWND hwnd,
                                                          UINT message, WPARAM wparam, LPARAM lparam,
                                                          LRESULT* result) {
  if (controller == nullptr) return false;
  auto& g = State();
  std::lock_guard lock(g.mu);
  // Drops the oldest entry at the limit, so a long run keeps the latest kMaxOfferedMessages
  // messages.
  if (g.offered_messages.size() == tessera_standin::kMaxOfferedMessages) g.offered_messages.pop_front();
  g.offered_messages.push_back(message);
  auto it = g.handled_messages.find(message);
  if (it == g.handled_messages.end()) return false;
  if (result != nullptr) *result = it->second;
  return true;
}

HWND TesseraDesktopViewGetHWND(TesseraDesktopViewRef view) { return view != nullptr ? view->hwnd : nullptr; }

// A value from SetMonitorDpi wins: with 144 set for a monitor, 144 is returned without asking the
// system. If the system call fails, the result is 96.
UINT TesseraDesktopGetDpiForMonitor(HMONITOR monitor) {
  auto& g = State();
  std::lock_guard lock(g.mu);
  auto it = g.dpi.find(monitor);
  if (it != g.dpi.end()) return it->second;
  // Otherwise the monitor's own DPI, as the Win32 stand-in's tests set it.
  UINT x = 96, y = 96;
  return GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y) == 0 ? x : 96;
}

void TesseraDesktopResyncOutputStreams() {
  std::lock_guard lock(State().mu);
  ++State().counters.output_resyncs;
}

TesseraDesktopMessengerRef TesseraDesktopPluginRegistrarGetMessenger(TesseraDesktopPluginRegistrarRef registrar) {
  return registrar != nullptr ? registrar->engine->messenger : nullptr;
}

// Points into the registrar, so it is valid only until EndEngine destroys the registrars.
TesseraDesktopTextureRegistrarRef TesseraDesktopRegistrarGetTextureRegistrar(
    TesseraDesktopPluginRegistrarRef registrar) {
  return registrar != nullptr ? &registrar->textures : nullptr;
}

TesseraDesktopViewRef TesseraDesktopPluginRegistrarGetView(TesseraDesktopPluginRegistrarRef registrar) {
  if (registrar == nullptr) return nullptr;
  std::lock_guard lock(State().mu);
  auto* controller = registrar->engine->controller;
  return controller != nullptr ? &controller->view : nullptr;
}

// Keeps one handler per registrar: a later call replaces it, and null removes it.
void TesseraDesktopPluginRegistrarSetDestructionHandler(TesseraDesktopPluginRegistrarRef registrar,
                                                        TesseraDesktopOnPluginRegistrarDestroyed callback) {
  if (registrar == nullptr) return;
  std::lock_guard lock(State().mu);
  registrar->on_destroyed = callback;
}

}  // extern "C"
