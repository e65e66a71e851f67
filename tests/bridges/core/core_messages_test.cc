// Core bridge message classes through the bridge codec: wire form and hostile lists.
#include <gtest/gtest.h>

#include "bridges/common/message_serializer.h"
#include "bridges/core/bridge_internal_codec_serializer.h"
#include "bridges/core/core_initialize_response.h"
#include "bridges/core/core_nimbus_options.h"

namespace nimbus_core_windows {
namespace {

using tessera::CustomEncodableValue;
using tessera::EncodableList;
using tessera::EncodableMap;
using tessera::EncodableValue;

// Round-trips the core message classes through CoreCodec and feeds it lists of the wrong shape,
// which must decode to failure values instead of throwing. The sample options fill the four
// constructor texts and two optional ones, so a test can check that the remaining positions come
// back as unset. Decode turns bytes into a value for both kinds of test, while the last test calls
// the class's own list reader, where the exception does surface.
CoreNimbusOptions SampleOptions() {
  CoreNimbusOptions options("key", "1:app", "sender", "project");
  options.set_database_url("https://db");
  options.set_tracking_id("UA-9");
  return options;
}

// Dereferences the result directly, relying on the codec to return a value even for content a
// class cannot read.
EncodableValue Decode(const std::vector<uint8_t>& bytes) {
  return *CoreCodec().DecodeMessage(bytes.data(), bytes.size());
}

TEST(CoreMessagesTest, RoundTripNestedCustomValues) {
  CoreInitializeResponse response("app", SampleOptions(), EncodableMap{{EncodableValue("k"), EncodableValue(1)}});
  response.set_is_automatic_data_collection_enabled(true);
  EncodableValue in(EncodableList{EncodableValue(CustomEncodableValue(response))});
  auto bytes = CoreCodec().EncodeMessage(in);
  // The options travel as their own custom value inside the response's list.
  ASSERT_GE(bytes->size(), 5u);
  // 0x0C 0x01 opens a list of one, 130 marks a response, and the second 0x0C opens the list of its
  // fields. The size check above keeps begin() + 4 in range.
  EXPECT_EQ((std::vector<uint8_t>(bytes->begin(), bytes->begin() + 4)),
            (std::vector<uint8_t>{0x0C, 0x01, 130, 0x0C}));

  EncodableValue out = Decode(*bytes);
  const auto& decoded = out.Get<EncodableList>().at(0).Get<CustomEncodableValue>().Get<CoreInitializeResponse>();
  EXPECT_EQ(decoded.name(), "app");
  EXPECT_EQ(decoded.is_automatic_data_collection_enabled(), true);
  EXPECT_EQ(decoded.plugin_constants().size(), 1u);
  EXPECT_EQ(decoded.options().api_key(), "key");
  EXPECT_EQ(decoded.options().database_url(), "https://db");
  EXPECT_EQ(decoded.options().storage_bucket(), std::nullopt);
  EXPECT_EQ(decoded.options().tracking_id(), "UA-9");
}

TEST(CoreMessagesTest, OptionsCarryUnusedPositions) {
  EncodableList list = SampleOptions().ToEncodableList();
  ASSERT_EQ(list.size(), 14u);
  // optional_at takes the position in the whole list, not an offset after the four required texts
  // at 0 to 3. So 4 is the first optional position and 13 the last of fourteen.
  list[4] = EncodableValue("four");
  list[13] = EncodableValue("thirteen");
  CoreNimbusOptions options = CoreNimbusOptions::FromEncodableList(list);
  EXPECT_EQ(options.optional_at(4), "four");
  EXPECT_EQ(options.optional_at(13), "thirteen");
  EXPECT_EQ(options.ToEncodableList(), list);
}

// Decoding never throws: a list the class cannot read becomes a failure value
// whose text the argument reader reports.
TEST(CoreMessagesTest, UnreadableListsDecodeToFailures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // The first entry promises one element, the text "k", so reading position 1 fails. The third has
  // the right length, 0x0E or fourteen, but starts with an int32. In the fourth the inner response
  // has an empty list and is unreadable itself, so the outer one finds a custom value that is not
  // options. A plain string there is no custom value at all, hence the other text.
  const Case cases[] = {
      {"options list too short", {129, 0x0C, 0x01, 0x07, 0x01, 'k'}, "invalid vector subscript"},
      {"options not a list", {129, 0x07, 0x01, 'k'}, "bad variant access"},
      {"options api key not a string",
       {129, 0x0C, 0x0E, 0x03, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "bad variant access"},
      {"response holding a response as options",
       {130, 0x0C, 0x04, 0x07, 0x01, 'a', 130, 0x0C, 0x00, 0x00, 0x0D, 0x00},
       "Bad any_cast"},
      {"response with a string as options", {130, 0x0C, 0x04, 0x07, 0x01, 'a', 0x07, 0x00, 0x00, 0x0D, 0x00},
       "bad variant access"},
  };
  for (const Case& c : cases) {
    EncodableValue value = Decode(c.bytes);
    const auto* failure = value.Get<CustomEncodableValue>().GetIf<bridge_common::DecodeFailure>();
    // GetIf gives null when the value holds another class, so the test must stop here before
    // reading the text.
    ASSERT_NE(failure, nullptr) << c.name;
    EXPECT_EQ(failure->text, c.text) << c.name;
  }
}

TEST(CoreMessagesTest, ResponseWithAnotherClassAsOptionsIsBadAnyCast) {
  CoreInitializeResponse inner("inner", SampleOptions(), EncodableMap());
  EncodableList list{EncodableValue("a"), EncodableValue(CustomEncodableValue(inner)), EncodableValue(),
                     EncodableValue(EncodableMap())};
  EXPECT_THROW(CoreInitializeResponse::FromEncodableList(list), std::bad_any_cast);
}

}  // namespace
}  // namespace nimbus_core_windows
