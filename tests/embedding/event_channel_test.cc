// Tests of EventChannel through the engine stand-in: the listen/cancel protocol and the event sink.
#include "embedding/event_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "embedding/encodable_value.h"
#include "embedding/standard_method_codec.h"
#include "embedding/stream_handler_functions.h"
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

// The name also appears literally in the message expected by the undecodable call test, so the two
// must change together.
constexpr char kChannel[] = "events";

// Records the calls it gets; fails listen or cancel on request.
struct Recorder {
  // One entry per call: the method, then the kind index of its arguments, or the method alone when
  // the pointer is null.
  std::vector<std::string> calls;
  // Keeps the stream's sink alive after listen returns, so that tests can send events through it.
  std::unique_ptr<EventSink<EncodableValue>> sink;
  bool fail_listen = false;
  bool fail_cancel = false;
};

// The lambdas only borrow r, so the Recorder has to outlive any listen or cancel that can still
// arrive.
std::unique_ptr<StreamHandler<EncodableValue>> RecordingHandler(Recorder* r) {
  return std::make_unique<StreamHandlerFunctions<EncodableValue>>(
      [r](const EncodableValue* arguments,
          std::unique_ptr<EventSink<EncodableValue>>&& events) -> std::unique_ptr<StreamHandlerError<EncodableValue>> {
        // A null pointer and a null value differ here: the first records "listen", the second
        // "listen 0".
        r->calls.push_back(arguments == nullptr ? "listen" : "listen " + std::to_string(arguments->index()));
        // Takes the sink before the failure check, so a refused listen also leaves one in the
        // Recorder.
        r->sink = std::move(events);
        if (r->fail_listen) {
          return std::make_unique<StreamHandlerError<EncodableValue>>("busy", "no", nullptr);
        }
        return nullptr;
      },
      [r](const EncodableValue* arguments) -> std::unique_ptr<StreamHandlerError<EncodableValue>> {
        r->calls.push_back(arguments == nullptr ? "cancel" : "cancel " + std::to_string(arguments->index()));
        if (r->fail_cancel) {
          return std::make_unique<StreamHandlerError<EncodableValue>>("stuck", "still", nullptr);
        }
        return nullptr;
      });
}

class EventChannelTest : public testing_util::EngineTest {
 protected:
  // The channel object is gone when this returns, yet the handler goes on getting calls, since the
  // registration lives in the messenger and not in the channel.
  void Install(Recorder* r) {
    EventChannel<EncodableValue> channel(messenger(), kChannel, &StandardMethodCodec::GetInstance());
    channel.SetStreamHandler(RecordingHandler(r));
  }
  static std::string Answer(const tessera_driver::Call& call) {
    // Not fatal, so an unanswered call is reported here and then again by the caller's comparison.
    EXPECT_EQ(call.status(), ReplyStatus::kReplied);
    return ToHex(call.reply());
  }
};

// Error envelope "error" / "No active stream to cancel" / null details.
std::string NoActiveStream() {
  std::string message = "No active stream to cancel";
  // The length goes into a single byte before the text: 5 for "error" and 26 for the message.
  std::vector<uint8_t> bytes = {0x01, 0x07, 0x05, 'e', 'r', 'r', 'o', 'r', 0x07, static_cast<uint8_t>(message.size())};
  bytes.insert(bytes.end(), message.begin(), message.end());
  bytes.push_back(0x00);
  return ToHex(bytes);
}

TEST_F(EventChannelTest, ListenListenCancelCancel) {
  Recorder r;
  Install(&r);
  EXPECT_EQ(Answer(tessera_driver::Listen(kChannel)), "00 00");
  EXPECT_EQ(Answer(tessera_driver::Listen(kChannel)), "00 00");
  EXPECT_EQ(Answer(tessera_driver::Cancel(kChannel)), "00 00");
  // The stream has already ended, so the channel answers this itself and no fifth call is
  // recorded.
  EXPECT_EQ(Answer(tessera_driver::Cancel(kChannel)), NoActiveStream());
  // The second listen cancels the first stream, with no arguments.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"listen 0", "cancel", "listen 0", "cancel 0"}));
}

TEST_F(EventChannelTest, ListenArgumentsReachTheHandler) {
  Recorder r;
  Install(&r);
  EXPECT_EQ(Answer(tessera_driver::Listen(kChannel, Hex("07 01 61"))), "00 00");
  // The 5 is the kind index of the decoded argument; a listen sent without arguments records 0
  // instead.
  EXPECT_EQ(r.calls, std::vector<std::string>{"listen 5"});
}

TEST_F(EventChannelTest, FailedListenAnswersItsErrorAndCancelStillReachesTheHandler) {
  Recorder r;
  r.fail_listen = true;
  Install(&r);
  EXPECT_EQ(Answer(tessera_driver::Listen(kChannel)), "01 07 04 62 75 73 79 07 02 6E 6F 00");
  // Success here shows that the channel counts as listening even after a refused listen; otherwise
  // the answer would be the no active stream error.
  EXPECT_EQ(Answer(tessera_driver::Cancel(kChannel)), "00 00");
  EXPECT_EQ(r.calls, (std::vector<std::string>{"listen 0", "cancel 0"}));
}

TEST_F(EventChannelTest, FailedCancelAnswersItsErrorAndStopsListening) {
  Recorder r;
  r.fail_cancel = true;
  Install(&r);
  tessera_driver::Listen(kChannel);
  EXPECT_EQ(Answer(tessera_driver::Cancel(kChannel)), "01 07 05 73 74 75 63 6B 07 05 73 74 69 6C 6C 00");
  // The failed cancel has still ended the stream, so a retry is answered by the channel and does
  // not reach the handler.
  EXPECT_EQ(Answer(tessera_driver::Cancel(kChannel)), NoActiveStream());
}

TEST_F(EventChannelTest, FailedImplicitCancelIsOnlyPrinted) {
  Recorder r;
  r.fail_cancel = true;
  Install(&r);
  tessera_driver::Listen(kChannel);
  CaptureStderr();
  EXPECT_EQ(Answer(tessera_driver::Listen(kChannel)), "00 00");
  // The error of the implicit cancel goes to stderr only. The UI side sees the plain success of
  // its new listen.
  EXPECT_EQ(GetCapturedStderr(), "Failed to cancel existing stream: stuck, still, 0");
}

TEST_F(EventChannelTest, OtherMethodGetsTheEmptyReply) {
  Recorder r;
  Install(&r);
  tessera_driver::Call call = tessera_driver::Send(kChannel, tessera_driver::MethodCallBytes("pause"));
  EXPECT_EQ(call.status(), ReplyStatus::kReplied);
  EXPECT_TRUE(call.reply().empty());
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(EventChannelTest, UndecodableMethodCallIsReportedAndGetsTheEmptyReply) {
  Recorder r;
  Install(&r);
  CaptureStderr();
  // These five bytes are the encoding of the int32 1, as the sink test shows after its leading 00,
  // so they hold no method name.
  tessera_driver::Call call = tessera_driver::Send(kChannel, Hex("03 01 00 00 00"));
  const std::string err = GetCapturedStderr();
  // Searches for the line instead of comparing everything, which allows for other output in the
  // same capture.
  EXPECT_NE(err.find("Unable to construct method call from message on channel: events\n"), std::string::npos) << err;
  EXPECT_EQ(call.status(), ReplyStatus::kReplied);
  EXPECT_TRUE(call.reply().empty());
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(EventChannelTest, SinkSendsEnvelopesAndEndOfStream) {
  Recorder r;
  Install(&r);
  tessera_driver::Listen(kChannel);
  // Fatal, because the next lines dereference the sink.
  ASSERT_TRUE(r.sink);
  r.sink->Success(EncodableValue(int32_t{1}));
  r.sink->Success();
  r.sink->Error("code", "", EncodableValue(true));
  r.sink->EndOfStream();
  ASSERT_TRUE(tessera_driver::WaitForHostMessages(4));
  auto messages = tessera_driver::TakeHostMessages();
  ASSERT_EQ(messages.size(), 4u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.channel, kChannel);
    EXPECT_FALSE(m.expects_reply);
  }
  EXPECT_EQ(ToHex(messages[0].bytes), "00 03 01 00 00 00");
  // Success without a value still sends two bytes, which keeps it distinct from the empty message
  // that ends the stream.
  EXPECT_EQ(ToHex(messages[1].bytes), "00 00");
  // The empty error message is sent as null, 00, not as a string of length 0; the last 01 is the
  // true passed as details.
  EXPECT_EQ(ToHex(messages[2].bytes), "01 07 04 63 6F 64 65 00 01");
  EXPECT_TRUE(messages[3].bytes.empty());
}

TEST_F(EventChannelTest, SinkStaysUsableAfterCancel) {
  Recorder r;
  Install(&r);
  tessera_driver::Listen(kChannel);
  tessera_driver::Cancel(kChannel);
  // Cancelling does not disable a sink the handler has kept, so stopping its events is up to the
  // handler.
  r.sink->Success();
  EXPECT_EQ(tessera_driver::TakeHostMessages().size(), 1u);
}

TEST_F(EventChannelTest, ReinstalledHandlerStartsNotListening) {
  Recorder first;
  Install(&first);
  tessera_driver::Listen(kChannel);
  Recorder second;
  Install(&second);
  // Whether a stream is active belongs to the installed handler, not to the channel name, so the
  // listen made under the first one does not carry over.
  EXPECT_EQ(Answer(tessera_driver::Cancel(kChannel)), NoActiveStream());
  EXPECT_TRUE(second.calls.empty());
}

TEST_F(EventChannelTest, RemovedHandlerLeavesNoHandler) {
  Recorder r;
  Install(&r);
  // A separate object with the same name and messenger is enough to remove what Install
  // registered.
  EventChannel<EncodableValue> channel(messenger(), kChannel, &StandardMethodCodec::GetInstance());
  channel.SetStreamHandler(nullptr);
  EXPECT_EQ(tessera_driver::Listen(kChannel).status(), ReplyStatus::kNoHandler);
}

}  // namespace
}  // namespace tessera
