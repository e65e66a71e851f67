// Channel set-up of the core bridge's two host APIs.
#include "bridges/common/host_api.h"
#include "bridges/core/bridge_internal_codec_serializer.h"
#include "bridges/core/nimbus_app_host_api.h"
#include "bridges/core/nimbus_core_host_api.h"

namespace nimbus_core_windows {
namespace {

using bridge_common::Arguments;
using bridge_common::Reply;
using bridge_common::ReplyWith;
using tessera::EncodableValue;

// Connects the operations of both host APIs to message channels. A handler reads the arguments it
// needs from the decoded message by position, calls the API object and hands it a callback holding
// its own copy of the reply, so an operation may answer after the handler has returned.
constexpr char kPackage[] = "nimbus_core_platform_interface";

// The three settings calls share one shape: (app name, flag) or (app name).
template <typename Api, typename Op>
auto NameAndFlag(Op op) {
  // The member pointer is captured by value because the handler runs long after NameAndFlag has
  // returned.
  return [op](Api* api, const EncodableValue& message, const Reply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    bool enabled = args.Required<bool>(1, "enabled");
    (api->*op)(app_name, enabled, [reply](std::optional<TesseraError> error) { ReplyWith(reply, error); });
  };
}

}  // namespace

void NimbusCoreHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusCoreHostApi* api) {
  SetUp(messenger, api, "");
}

void NimbusCoreHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusCoreHostApi* api,
                              const std::string& suffix) {
  // The same Set calls serve set-up and removal: with a null api they take the handlers off, so
  // the lambdas below use api unchecked.
  bridge_common::HostApiChannels channels(messenger, &CoreCodec(), kPackage, "NimbusCoreHostApi", suffix);
  channels.Set("initializeApp", api, [](NimbusCoreHostApi* api, const EncodableValue& message, const Reply& reply) {
    Arguments args(message);
    const auto& app_name = args.Required<std::string>(0, "app_name");
    // The serializer has already built this object while decoding; a list it could not read
    // arrives as a DecodeFailure, which is not the class asked for here.
    const auto& request = args.RequiredCustom<CoreNimbusOptions>(1, "initialize_app_request");
    api->InitializeApp(app_name, request,
                       [reply](ErrorOr<CoreInitializeResponse> result) { ReplyWith(reply, std::move(result)); });
  });
  // Takes no arguments, so the content of the message is ignored.
  channels.Set("initializeCore", api, [](NimbusCoreHostApi* api, const EncodableValue&, const Reply& reply) {
    api->InitializeCore([reply](ErrorOr<tessera::EncodableList> result) { ReplyWith(reply, std::move(result)); });
  });
  channels.Set("optionsFromResource", api, [](NimbusCoreHostApi* api, const EncodableValue&, const Reply& reply) {
    api->OptionsFromResource([reply](ErrorOr<CoreNimbusOptions> result) { ReplyWith(reply, std::move(result)); });
  });
}

void NimbusAppHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAppHostApi* api) {
  SetUp(messenger, api, "");
}

void NimbusAppHostApi::SetUp(tessera::BinaryMessenger* messenger, NimbusAppHostApi* api,
                             const std::string& suffix) {
  // Codec and package are the same as for the core API; the API name in the channel keeps the two
  // sets of handlers apart.
  bridge_common::HostApiChannels channels(messenger, &CoreCodec(), kPackage, "NimbusAppHostApi", suffix);
  channels.Set("setAutomaticDataCollectionEnabled", api,
               NameAndFlag<NimbusAppHostApi>(&NimbusAppHostApi::SetAutomaticDataCollectionEnabled));
  channels.Set("setAutomaticResourceManagementEnabled", api,
               NameAndFlag<NimbusAppHostApi>(&NimbusAppHostApi::SetAutomaticResourceManagementEnabled));
  channels.Set("delete", api, [](NimbusAppHostApi* api, const EncodableValue& message, const Reply& reply) {
    Arguments args(message);
    // Delete has no value to return, so its callback takes an optional error, where an absent one
    // means success, instead of an ErrorOr.
    api->Delete(args.Required<std::string>(0, "app_name"),
                [reply](std::optional<TesseraError> error) { ReplyWith(reply, error); });
  });
}

}  // namespace nimbus_core_windows
