// NimbusCorePlugin: answers the core host APIs over the process-wide app registry.
#include "bridges/core/nimbus_core_plugin.h"

#include <memory>
#include <utility>

#include "nimbus/app/app.h"

namespace nimbus_core_windows {
namespace {

// Answers the UI side's core calls by translating between the bridge's message classes and the
// Nimbus app registry. Incoming options become nimbus::AppOptions, where optional ones are copied
// only if set; registered apps go back out as responses. RegisterWithRegistrar ties one plugin
// object to both host APIs, and each operation then runs its callback before returning. The plugin
// keeps no app list of its own, so InitializeCore reports whatever the registry holds at that
// moment.
nimbus::AppOptions ToAppOptions(const CoreNimbusOptions& in) {
  nimbus::AppOptions out;
  out.set_api_key(in.api_key());
  out.set_app_id(in.app_id());
  out.set_messaging_sender_id(in.messaging_sender_id());
  out.set_project_id(in.project_id());
  if (in.database_url()) out.set_database_url(*in.database_url());
  if (in.storage_bucket()) out.set_storage_bucket(*in.storage_bucket());
  if (in.tracking_id()) out.set_tracking_id(*in.tracking_id());
  return out;
}

// Empty text counts as not set and reaches the UI side as null: "" gives nullopt, while "bucket-a"
// is kept as it is.
std::optional<std::string> NonEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

CoreInitializeResponse ResponseFor(const nimbus::App& app) {
  const nimbus::AppOptions& in = app.options();
  CoreNimbusOptions options(in.api_key(), in.app_id(), in.messaging_sender_id(), in.project_id());
  options.set_database_url(NonEmpty(in.database_url()));
  options.set_storage_bucket(NonEmpty(in.storage_bucket()));
  // The data collection flag is left unset, so it is sent as null, and the constants are an empty
  // map.
  return CoreInitializeResponse(app.name(), std::move(options), tessera::EncodableMap());
}

}  // namespace

void NimbusCorePlugin::RegisterWithRegistrar(tessera::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<NimbusCorePlugin>();
  NimbusCoreHostApi::SetUp(registrar->messenger(), plugin.get());
  NimbusAppHostApi::SetUp(registrar->messenger(), plugin.get());
  // The handlers hold raw pointers to the plugin. Moving the unique_ptr hands over ownership
  // without moving the object, so those pointers stay valid; the get() calls must come first, as
  // plugin is null after the move.
  registrar->AddPlugin(std::move(plugin));
  nimbus::App::RegisterLibrary(kLibraryName, kLibraryVersion);
}

void NimbusCorePlugin::InitializeApp(const std::string& app_name, const CoreNimbusOptions& initialize_app_request,
                                     std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) {
  // The registry takes C strings: a name with a NUL would create or return the app named by
  // its start.
  if (app_name.find('\0') != std::string::npos) {
    result(TesseraError("app-not-found", "No Nimbus app can have a name with a NUL character."));
    return;
  }
  nimbus::App* app = nimbus::App::Create(ToAppOptions(initialize_app_request), app_name.c_str());
  if (app == nullptr) {
    result(TesseraError("invalid-app-options",
                        "App " + app_name +
                            " could not be created: the API key, app ID and project ID must be set in the "
                            "options or in nimbus-services-desktop.json / nimbus-services.json."));
    // The callback must run exactly once, so both error paths return before the success reply.
    return;
  }
  // Built from the app's own options, not from the request, so the UI side sees what the app
  // actually holds.
  result(ResponseFor(*app));
}

void NimbusCorePlugin::InitializeCore(std::function<void(ErrorOr<tessera::EncodableList> reply)> result) {
  tessera::EncodableList responses;
  for (const nimbus::App* app : nimbus::App::GetApps()) {
    // The custom wrapper lets the codec look up the class and write type byte 130 followed by its
    // list.
    responses.emplace_back(tessera::CustomEncodableValue(ResponseFor(*app)));
  }
  // With no apps registered this is an empty list, not an error.
  result(std::move(responses));
}

void NimbusCorePlugin::OptionsFromResource(std::function<void(ErrorOr<CoreNimbusOptions> reply)> result) {
  result(TesseraError("unimplemented",
                      "optionsFromResource is not available on this platform; pass the options to initializeApp."));
}

void NimbusCorePlugin::SetAutomaticDataCollectionEnabled(const std::string&, bool,
                                                         std::function<void(std::optional<TesseraError> reply)> result) {
  // The name is not looked up, so an unknown app gets the same success answer.
  result(std::nullopt);
}

void NimbusCorePlugin::SetAutomaticResourceManagementEnabled(
    const std::string&, bool, std::function<void(std::optional<TesseraError> reply)> result) {
  result(std::nullopt);
}

void NimbusCorePlugin::Delete(const std::string&, std::function<void(std::optional<TesseraError> reply)> result) {
  // An app that was registered before this call is still listed by InitializeCore afterwards.
  result(std::nullopt);
}

}  // namespace nimbus_core_windows
