// Tests of BasicMessageChannel through the engine stand-in: decoding, replies and sends.
#include "embedding/basic_message_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "embedding/encodable_value.h"
#include "embedding/standard_message_codec.h"
#include "tests/embedding/codec_test_util.h"
#include "tests/embedding/engine_test_util.h"
#include "tessera_driver.h"

namespace tessera {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing_util::Hex;
using testing_util::ToHex;
using tessera_driver::ReplyStatus;

// A codec that cannot decode anything, for the undecodable-message path.
class RefusingCodec : public MessageCodec<EncodableValue> {
 protected:
  // A null result is how a codec tells the channel that the bytes cannot be decoded.
  std::unique_ptr<EncodableValue> DecodeMessageInternal(const uint8_t*, size_t) const override { return nullptr; }
  std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(const EncodableValue&) const override {
    return std::make_unique<std::vector<uint8_t>>();
  }
};

class BasicMessageChannelTest : public testing_util::EngineTest {
 protected:
  // Returned by value, so tests often set a handler on a temporary. That works because the handler
  // stays with the messenger under the channel's name after the object is gone.
  BasicMessageChannel<EncodableValue> Channel(const std::string& name) {
    return BasicMessageChannel<EncodableValue>(messenger(), name, &StandardMessageCodec::GetInstance());
  }
};

TEST_F(BasicMessageChannelTest, DecodesTheMessageAndEncodesTheReply) {
  EncodableValue seen;
  Channel("api.echo").SetMessageHandler([&](const EncodableValue& message, const MessageReply<EncodableValue>& reply) {
    seen = message;
    reply(EncodableValue(EncodableList{EncodableValue("abc")}));
  });
  // 0C 02 opens a list of two: 00 is null and 07 03 61 62 63 is the text "abc". The handler has
  // run by the time Send returns, so no wait is needed.
  tessera_driver::Call call = tessera_driver::Send("api.echo", Hex("0C 02 00 07 03 61 62 63"));
  EXPECT_EQ(seen, EncodableValue(EncodableList{EncodableValue(), EncodableValue("abc")}));
  EXPECT_EQ(call.status(), ReplyStatus::kReplied);
  EXPECT_EQ(ToHex(call.reply()), "0C 01 07 03 61 62 63");
}

TEST_F(BasicMessageChannelTest, ReplyMayComeLaterFromAnotherThread) {
  MessageReply<EncodableValue> kept;
  // Copying the reply object out of the handler keeps the call open; it stays pending until the
  // copy is used.
  Channel("api.later").SetMessageHandler(
      [&](const EncodableValue&, const MessageReply<EncodableValue>& reply) { kept = reply; });
  tessera_driver::Call call = tessera_driver::Send("api.later", Hex("00"));
  EXPECT_EQ(call.status(), ReplyStatus::kPending);
  // The thread captures its own copy, independent of the local one.
  std::thread worker([kept] { kept(EncodableValue(true)); });
  EXPECT_EQ(call.Wait(), ReplyStatus::kReplied);
  // A std::thread must be joined before it is destroyed, or the process terminates.
  worker.join();
  EXPECT_EQ(ToHex(call.reply()), "01");
}

TEST_F(BasicMessageChannelTest, SecondTypedReplyIsIgnored) {
  Channel("api.twice").SetMessageHandler([](const EncodableValue&, const MessageReply<EncodableValue>& reply) {
    // The first reply wins: 03 marks an int32 and 01 00 00 00 is the value 1, lowest byte first.
    // The 2 only causes the message on standard error.
    reply(EncodableValue(int32_t{1}));
    reply(EncodableValue(int32_t{2}));
  });
  CaptureStderr();
  tessera_driver::Call call = tessera_driver::Send("api.twice", Hex("00"));
  EXPECT_EQ(GetCapturedStderr(), "Error: Response can be set only once. Ignoring duplicate response.\n");
  EXPECT_EQ(call.responses(), 1);
  EXPECT_EQ(ToHex(call.reply()), "03 01 00 00 00");
}

TEST_F(BasicMessageChannelTest, UndecodableMessageIsReportedAndGetsTheEmptyReply) {
  // The channel is given a pointer to this codec, so it has to outlive the send below.
  RefusingCodec codec;
  bool called = false;
  BasicMessageChannel<EncodableValue>(messenger(), "api.bad", &codec)
      .SetMessageHandler([&](const EncodableValue&, const MessageReply<EncodableValue>&) { called = true; });
  CaptureStderr();
  tessera_driver::Call call = tessera_driver::Send("api.bad", Hex("00"));
  EXPECT_EQ(GetCapturedStderr(), "Unable to decode message on channel api.bad\n");
  EXPECT_FALSE(called);
  // The sender still gets an answer, with no bytes in it, and is not left pending.
  EXPECT_EQ(call.status(), ReplyStatus::kReplied);
  EXPECT_TRUE(call.reply().empty());
}

TEST_F(BasicMessageChannelTest, ChannelObjectMayGoAfterInstallingItsHandler) {
  {
    // The inner block destroys the channel object before the message is sent.
    auto channel = std::make_unique<BasicMessageChannel<EncodableValue>>(messenger(), "api.kept",
                                                                        &StandardMessageCodec::GetInstance());
    channel->SetMessageHandler(
        [](const EncodableValue& message, const MessageReply<EncodableValue>& reply) { reply(message); });
  }
  // The bytes are the one-letter text "z", which the handler decodes and sends back unchanged.
  EXPECT_EQ(ToHex(tessera_driver::Send("api.kept", Hex("07 01 7A")).reply()), "07 01 7A");
}

TEST_F(BasicMessageChannelTest, EmptyHandlerRemovesTheChannel) {
  auto channel = Channel("api.gone");
  // This handler never replies. Had it stayed installed, the status below would be pending, so the
  // no-handler status proves its removal.
  channel.SetMessageHandler([](const EncodableValue&, const MessageReply<EncodableValue>&) {});
  channel.SetMessageHandler(nullptr);
  EXPECT_EQ(tessera_driver::Send("api.gone", Hex("00")).status(), ReplyStatus::kNoHandler);
}

TEST_F(BasicMessageChannelTest, SendEncodesTheValue) {
  Channel("api.out").Send(EncodableValue("abc"));
  auto messages = tessera_driver::TakeHostMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(ToHex(messages[0].bytes), "07 03 61 62 63");
}

}  // namespace
}  // namespace tessera
