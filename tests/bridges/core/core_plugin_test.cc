// The core bridge driven from the UI side through the engine stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridges/core/bridge_internal_codec_serializer.h"
#include "bridges/core/core_initialize_response.h"
#include "bridges/core/nimbus_app_host_api.h"
#include "bridges/core/nimbus_core_host_api.h"
#include "bridges/core/nimbus_core_plugin.h"
#include "bridges/core/nimbus_core_plugin_c_api.h"
#include "nimbus/app/app.h"
#include "tests/bridges/common/bridge_test_support.h"

namespace nimbus_core_windows {
namespace {

using tessera::CustomEncodableValue;
using tessera::EncodableList;
using tessera::EncodableValue;
using velmora::testing::Bytes;
using velmora::testing::Cat;
using velmora::testing::Str;
using velmora::testing::SendBytes;

// Drives the two core host APIs through their channels and checks the replies, as raw bytes or
// decoded, along with the apps that exist afterwards. Call encodes a value, sends it and decodes
// the answer; tests that need exact or malformed input build the bytes by hand and use SendBytes.
// A success is a list of one element, an error a list of code, message and details. The fixture
// registers the plugin on a fresh engine and deletes leftover apps on teardown, so tests can reuse
// app names and count apps.
const std::string kCore = "dev.tessera.bridge.nimbus_core_platform_interface.NimbusCoreHostApi.";
const std::string kApp = "dev.tessera.bridge.nimbus_core_platform_interface.NimbusAppHostApi.";

// Naming the list type at each level keeps nested braces clear: List({List({})}) is a success
// reply whose only element is an empty list.
EncodableValue List(EncodableList items) { return EncodableValue(std::move(items)); }

// The sender id is fixed, so even Options("", "", "") carries one non-empty text.
EncodableValue Options(const std::string& api_key = "key", const std::string& app_id = "1:app",
                       const std::string& project_id = "project") {
  CoreNimbusOptions options(api_key, app_id, "sender", project_id);
  return EncodableValue(CustomEncodableValue(options));
}

class CoreBridgeTest : public velmora::testing::BridgeEngineTest {
 protected:
  // Only stores the name and the entry point; the registration itself happens in SetUp, once the
  // engine exists.
  CoreBridgeTest() : BridgeEngineTest("NimbusCorePlugin", NimbusCorePluginCApiRegisterWithRegistrar) {}

  // Sends a value and decodes the reply, as the UI side's codec would.
  EncodableValue Call(const std::string& channel, const EncodableValue& message) {
    // The encoded buffer is a temporary that lives until SendBytes returns, which is long enough
    // because SendBytes blocks for the reply.
    Bytes reply = SendBytes(channel, *CoreCodec().EncodeMessage(message));
    return *CoreCodec().DecodeMessage(reply.data(), reply.size());
  }
  // Returns a reference into the given value, so callers keep the reply in a local variable while
  // they use it.
  static const CoreInitializeResponse& Response(const EncodableValue& value) {
    return value.Get<CustomEncodableValue>().Get<CoreInitializeResponse>();
  }
  // When an argument cannot be read, the exception text takes the code position and "Error" the
  // message position, with null details.
  static EncodableValue ArgError(const std::string& text) {
    return List({EncodableValue(text), EncodableValue("Error"), EncodableValue()});
  }
};

TEST_F(CoreBridgeTest, InitializeAppWireBytes) {
  // 129 marks options and 0x0C 0x0E opens a list of fourteen: the four texts, then ten null bytes
  // for the optional positions.
  Bytes options_list = Cat({{129, 0x0C, 0x0E}, Str("key"), Str("1:app"), Str("sender"), Str("project"),
                            Bytes(10, 0x00)});
  Bytes reply = SendBytes(kCore + "initializeApp", Cat({{0x0C, 0x02}, Str("wire"), options_list}));
  // The reply is a list of one response (130) with four fields: the name, the options exactly as
  // sent, null for the data collection flag and 0x0D 0x00 for an empty map of constants.
  EXPECT_EQ(reply, Cat({{0x0C, 0x01, 130, 0x0C, 0x04}, Str("wire"), options_list, {0x00, 0x0D, 0x00}}));

  Bytes error = SendBytes(kCore + "initializeApp", Cat({{0x0C, 0x02, 0x00}, options_list}));
  EXPECT_EQ(error, Cat({{0x0C, 0x03}, Str("app_name_arg unexpectedly null."), Str("Error"), {0x00}}));
}

TEST_F(CoreBridgeTest, ArgumentErrors) {
  struct Case {
    std::string channel;
    Bytes message;
    std::string text;
  };
  // The entries follow the order in which arguments are checked: the message must be a list, the
  // position must exist, then it must not be null, then it must have the right type. The name
  // comes before the options: with an int32 name and null options, the error is about the name's
  // type.
  const Case cases[] = {
      {kCore + "initializeApp", Str("not a list"), "bad variant access"},
      {kCore + "initializeApp", Cat({{0x0C, 0x01}, Str("a")}), "invalid vector subscript"},
      {kCore + "initializeApp", Cat({{0x0C, 0x02}, Str("a"), {0x00}}),
       "initialize_app_request_arg unexpectedly null."},
      {kCore + "initializeApp", Cat({{0x0C, 0x02, 0x03, 1, 0, 0, 0}, {0x00}}), "bad variant access"},
      // A response where options belong.
      {kCore + "initializeApp",
       Cat({{0x0C, 0x02}, Str("a"), {130, 0x0C, 0x04}, Str("n"),
            {129, 0x0C, 0x0E}, Str("k"), Str("i"), Str("s"), Str("p"), Bytes(10, 0x00), {0x00, 0x0D, 0x00}}),
       "Bad any_cast"},
      // Options shorter than their class: never read past the end.
      {kCore + "initializeApp", Cat({{0x0C, 0x02}, Str("a"), {129, 0x0C, 0x02}, Str("k"), Str("i")}),
       "invalid vector subscript"},
      {kApp + "setAutomaticDataCollectionEnabled", Cat({{0x0C, 0x02, 0x00, 0x01}}), "app_name_arg unexpectedly null."},
      {kApp + "setAutomaticDataCollectionEnabled", Cat({{0x0C, 0x02}, Str("a"), {0x00}}),
       "enabled_arg unexpectedly null."},
      {kApp + "setAutomaticResourceManagementEnabled", Cat({{0x0C, 0x02}, Str("a"), Str("yes")}),
       "bad variant access"},
      {kApp + "delete", Bytes{0x0C, 0x01, 0x00}, "app_name_arg unexpectedly null."},
      {kApp + "delete", Bytes{0x0C, 0x00}, "invalid vector subscript"},
  };
  for (const Case& c : cases) {
    // SendBytes also fails the test unless exactly one reply arrives, so each bad message is
    // answered once.
    Bytes reply = SendBytes(c.channel, c.message);
    EXPECT_EQ(*CoreCodec().DecodeMessage(reply.data(), reply.size()), ArgError(c.text)) << c.channel << " " << c.text;
  }
  // Several entries carry a valid name, so an app created before the error was found would show up
  // here.
  EXPECT_TRUE(nimbus::App::GetApps().empty());
}

// A long run of the options type byte nests one custom value per byte; it is
// answered like any other message nested too deep, with the process intact.
TEST_F(CoreBridgeTest, RunOfCustomTypeBytesIsAnsweredAsTooDeep) {
  // The list announces two elements, the name "a" and an options value made of 65536 bytes of 129,
  // each opening another level without ever reaching a list.
  Bytes message = Cat({{0x0C, 0x02}, Str("a"), Bytes(64 * 1024, 129)});
  ::testing::internal::CaptureStderr();
  Bytes reply = SendBytes(kCore + "initializeApp", message);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Nesting too deep"), std::string::npos);
  EXPECT_EQ(*CoreCodec().DecodeMessage(reply.data(), reply.size()), ArgError("bad variant access"));
  EXPECT_TRUE(nimbus::App::GetApps().empty());
}

TEST_F(CoreBridgeTest, SecondInitializeKeepsFirstOptions) {
  // Both requests name the same app. The second creates nothing and answers with the existing
  // app's options, so key-2 appears nowhere.
  EncodableValue first = Call(kCore + "initializeApp", List({EncodableValue("same"), Options("key-1")}));
  EncodableValue second = Call(kCore + "initializeApp", List({EncodableValue("same"), Options("key-2")}));
  EXPECT_EQ(Response(first.Get<EncodableList>()[0]).options().api_key(), "key-1");
  EXPECT_EQ(Response(second.Get<EncodableList>()[0]).options().api_key(), "key-1");
}

TEST_F(CoreBridgeTest, ResponseOmitsEmptyAndUnusedOptions) {
  CoreNimbusOptions sent("key", "1:app", "sender", "project");
  sent.set_tracking_id("UA-1");
  sent.set_storage_bucket("bucket");
  EncodableValue reply =
      Call(kCore + "initializeApp", List({EncodableValue("opts"), EncodableValue(CustomEncodableValue(sent))}));
  const CoreInitializeResponse& response = Response(reply.Get<EncodableList>()[0]);
  EXPECT_EQ(response.name(), "opts");
  // The database URL was never sent and comes back as null, not as an empty text.
  EXPECT_EQ(response.options().database_url(), std::nullopt);
  EXPECT_EQ(response.options().storage_bucket(), "bucket");
  EXPECT_EQ(response.options().tracking_id(), std::nullopt);
  EXPECT_EQ(response.is_automatic_data_collection_enabled(), std::nullopt);
  EXPECT_TRUE(response.plugin_constants().empty());
  // The tracking id did reach the app; it is only left out of the response.
  EXPECT_EQ(nimbus::App::GetInstance("opts")->options().tracking_id(), "UA-1");
}

TEST_F(CoreBridgeTest, InitializeAppFillsMissingOptionsFromConfigFile) {
  // Has to be written before the request, since the missing options are looked up while the app is
  // being created. The file lies in the fixture's temporary working folder.
  cwd_.Write("nimbus-services.json", nimbus::testing::ConfigJson("file-project", "file-key", "1:file:app"));
  EncodableValue reply = Call(kCore + "initializeApp", List({EncodableValue("filled"), Options("", "", "")}));
  const CoreNimbusOptions& options = Response(reply.Get<EncodableList>()[0]).options();
  EXPECT_EQ(options.api_key(), "file-key");
  EXPECT_EQ(options.app_id(), "1:file:app");
  EXPECT_EQ(options.project_id(), "file-project");
  // Only empty texts are filled from the file; the sender id from the request was not empty and
  // stays.
  EXPECT_EQ(options.messaging_sender_id(), "sender");
}

TEST_F(CoreBridgeTest, InitializeAppWithoutUsableOptionsAnswersError) {
  // The same blank options as with the config file, but here the working folder has none, so
  // nothing can fill them.
  EncodableValue reply = Call(kCore + "initializeApp", List({EncodableValue("empty"), Options("", "", "")}));
  const auto& list = reply.Get<EncodableList>();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], EncodableValue("invalid-app-options"));
  EXPECT_NE(list[1].Get<std::string>().find("could not be created"), std::string::npos);
  EXPECT_TRUE(list[2].IsNull());
  // A failed request must not leave a half-made app under its name.
  EXPECT_EQ(nimbus::App::GetInstance("empty"), nullptr);
}

TEST_F(CoreBridgeTest, InitializeAppNameWithNulNamesNoApp) {
  Call(kCore + "initializeApp", List({EncodableValue("main"), Options()}));
  // The length is given because a plain literal would end at the NUL and yield "main". The 9 bytes
  // are 4 for "main", 1 for the NUL and 4 for "evil".
  EncodableValue reply =
      Call(kCore + "initializeApp", List({EncodableValue(std::string("main\0evil", 9)), Options()}));
  const auto& list = reply.Get<EncodableList>();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], EncodableValue("app-not-found"));
  // Only the first "main" exists: the longer name neither created an app nor was answered as if it
  // were "main".
  EXPECT_EQ(nimbus::App::GetApps().size(), 1u);
}

TEST_F(CoreBridgeTest, InitializeCoreListsAppsInNameOrderAndDeleteKeepsThem) {
  // Any message content, even none, is accepted.
  EXPECT_EQ(Call(kCore + "initializeCore", EncodableValue()), List({List({})}));

  // Created as b, then a, so the order checked at the end cannot be the order of creation.
  Call(kCore + "initializeApp", List({EncodableValue("b"), Options()}));
  Call(kCore + "initializeApp", List({EncodableValue("a"), Options()}));
  // Answers success but keeps the app, which is why "a" is still listed below.
  EXPECT_EQ(Call(kApp + "delete", List({EncodableValue("a")})), List({EncodableValue()}));
  // An app name that does not exist is answered as a success, not as an error.
  EXPECT_EQ(Call(kApp + "setAutomaticDataCollectionEnabled", List({EncodableValue("nobody"), EncodableValue(true)})),
            List({EncodableValue()}));
  EXPECT_EQ(Call(kApp + "setAutomaticResourceManagementEnabled", List({EncodableValue("a"), EncodableValue(false)})),
            List({EncodableValue()}));

  EncodableValue reply = Call(kCore + "initializeCore", EncodableValue(7));
  // at(0) unwraps the success reply; the element inside is the list of apps.
  const auto& apps = reply.Get<EncodableList>().at(0).Get<EncodableList>();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(Response(apps[0]).name(), "a");
  EXPECT_EQ(Response(apps[1]).name(), "b");
}

TEST_F(CoreBridgeTest, OptionsFromResourceIsUnimplemented) {
  EncodableValue reply = Call(kCore + "optionsFromResource", EncodableValue());
  const auto& list = reply.Get<EncodableList>();
  ASSERT_EQ(list.size(), 3u);
  // Only the code and the null details are fixed here; the message text is left open.
  EXPECT_EQ(list[0], EncodableValue("unimplemented"));
  EXPECT_TRUE(list[2].IsNull());
}

TEST_F(CoreBridgeTest, RegistersLibraryVersion) {
  EXPECT_NE(nimbus::App::GetUserAgent().find("tessera-nimbus-core/3.15.2"), std::string::npos);
}

TEST_F(CoreBridgeTest, SetUpWithoutApiRemovesHandlersAndSuffixNamesChannels) {
  tessera::BinaryMessenger* messenger = controller_->engine()->messenger();
  NimbusCorePlugin* plugin = nullptr;  // the API object is only used through its channels
  // A null API removes the handlers that the fixture's registration installed on these channels.
  NimbusCoreHostApi::SetUp(messenger, plugin);
  NimbusAppHostApi::SetUp(messenger, nullptr);
  // Uses Send directly, because SendBytes would fail the test when no handler answers.
  EXPECT_EQ(tessera_driver::Send(kCore + "initializeCore", {0x00}).Wait(), tessera_driver::ReplyStatus::kNoHandler);
  EXPECT_EQ(tessera_driver::Send(kApp + "delete", {0x00}).Wait(), tessera_driver::ReplyStatus::kNoHandler);

  // The handlers are given a raw pointer to this object, so it must live until they are removed at
  // the end of the test.
  auto owned = std::make_unique<NimbusCorePlugin>();
  // The suffix follows the method name after a dot, giving "initializeCore.second" beside the
  // plain channel name.
  NimbusCoreHostApi::SetUp(messenger, owned.get(), "second");
  EXPECT_EQ(Call(kCore + "initializeCore.second", EncodableValue()), List({List({})}));
  NimbusCoreHostApi::SetUp(messenger, nullptr, "second");
}

// Runs without the fixture, so there is no engine; the test passes if the call returns normally.
TEST(CoreBridgeRegistrationTest, NoRegistrarRegistersNothing) {
  // GetRegistrarForPlugin yields null without a running engine.
  NimbusCorePluginCApiRegisterWithRegistrar(nullptr);
}

}  // namespace
}  // namespace nimbus_core_windows
