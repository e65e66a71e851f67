// Tests of BinaryMessengerImpl through the engine stand-in: handlers, sends and one-shot replies.
#include "embedding/binary_messenger_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/embedding/engine_test_util.h"
#include "tessera_driver.h"

namespace tessera {
namespace {

using tessera_driver::ReplyStatus;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The tests compare captured stderr with this text in full, trailing newline included, so any
// change to the printed wording must be made here too.
constexpr char kDuplicate[] = "Error: Response can be set only once. Ignoring duplicate response.\n";

// Adds nothing to the fixture but a suite name. The base destructor expects zero live engines, so
// each test here also checks that nothing it kept holds the engine alive.
class BinaryMessengerImplTest : public testing_util::EngineTest {};

TEST_F(BinaryMessengerImplTest, HandlerGetsBytesAndReplyReachesUiSide) {
  std::vector<uint8_t> seen;
  messenger()->SetMessageHandler("ch", [&](const uint8_t* message, size_t size, BinaryReply reply) {
    // Copies the bytes inside the handler, so the test never reads the message pointer after the
    // call has ended.
    seen.assign(message, message + size);
    // A local array: the reply has to take its bytes before the handler returns for the later
    // check on {9, 8} to hold.
    const uint8_t answer[] = {9, 8};
    reply(answer, sizeof(answer));
  });
  tessera_driver::Call call = tessera_driver::Send("ch", {1, 2, 3});
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
  // Read without waiting, because a handler that replies at once has settled the call by the time
  // Send returns.
  EXPECT_EQ(call.status(), ReplyStatus::kReplied);
  EXPECT_EQ(call.reply(), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(call.responses(), 1);
}

TEST_F(BinaryMessengerImplTest, EmptyReplySendsNoBytes) {
  messenger()->SetMessageHandler("ch", [](const uint8_t*, size_t, BinaryReply reply) { reply(nullptr, 0); });
  tessera_driver::Call call = tessera_driver::Send("ch", {1});
  // A null pointer with size 0 is a real answer: the call counts as replied, not as pending or
  // unhandled.
  EXPECT_EQ(call.status(), ReplyStatus::kReplied);
  EXPECT_TRUE(call.reply().empty());
}

TEST_F(BinaryMessengerImplTest, ReplacedHandlerIsTheOnlyOneCalledAndIsTheUserData) {
  int first = 0;
  int second = 0;
  messenger()->SetMessageHandler("ch", [&](const uint8_t*, size_t, BinaryReply) { ++first; });
  // Taken before the second registration, so that the two user data pointers can be compared
  // below.
  void* first_data = tessera_driver::LastSetCallback("ch")->user_data;
  messenger()->SetMessageHandler("ch", [&](const uint8_t*, size_t, BinaryReply) { ++second; });
  tessera_driver::Send("ch", {});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  auto record = tessera_driver::LastSetCallback("ch");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->has_callback);
  // Two registrations reach the engine: replacing a handler sets the callback again even though
  // the pointer stays the same.
  EXPECT_EQ(record->set_count, 2);
  // The node-based table keeps the entry in place; the stored handler is the new one.
  EXPECT_EQ(record->user_data, first_data);
  // The cast holds only while the user data points at the stored BinaryMessageHandler itself.
  // Calling through it takes second from 1 to 2, and the null reply does no harm because this
  // handler ignores it.
  auto* stored = static_cast<BinaryMessageHandler*>(record->user_data);
  (*stored)(nullptr, 0, nullptr);
  EXPECT_EQ(second, 2);
}

TEST_F(BinaryMessengerImplTest, RemovingAHandlerUnregistersIt) {
  int calls = 0;
  messenger()->SetMessageHandler("ch", [&](const uint8_t*, size_t, BinaryReply) { ++calls; });
  messenger()->SetMessageHandler("ch", nullptr);
  EXPECT_EQ(tessera_driver::Send("ch", {}).status(), ReplyStatus::kNoHandler);
  EXPECT_EQ(calls, 0);
  auto record = tessera_driver::LastSetCallback("ch");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_callback);
  // The pointer is cleared along with the callback, so the engine is left with no reference to the
  // removed handler.
  EXPECT_EQ(record->user_data, nullptr);
}

TEST_F(BinaryMessengerImplTest, RemovingANeverSetHandlerStillTellsTheEngine) {
  messenger()->SetMessageHandler("never", nullptr);
  auto record = tessera_driver::LastSetCallback("never");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_callback);
  // A count of 1 shows that the removal was passed on rather than skipped for want of a table
  // entry.
  EXPECT_EQ(record->set_count, 1);
}

TEST_F(BinaryMessengerImplTest, SecondReplyPrintsOnceAndSendsNothing) {
  // Lives outside the handler, so both replies below come after Send has returned with the call
  // still open.
  BinaryReply kept;
  messenger()->SetMessageHandler("ch", [&](const uint8_t*, size_t, BinaryReply reply) { kept = reply; });
  tessera_driver::Call call = tessera_driver::Send("ch", {});
  const uint8_t first[] = {1};
  const uint8_t second[] = {2};
  CaptureStderr();
  kept(first, 1);
  BinaryReply copy = kept;  // copies share the one-shot state
  copy(second, 1);
  EXPECT_EQ(GetCapturedStderr(), kDuplicate);
  EXPECT_EQ(call.responses(), 1);
  // The call keeps the first answer; the byte 2 from the copy is dropped, not appended or swapped
  // in.
  EXPECT_EQ(call.reply(), std::vector<uint8_t>{1});
}

TEST_F(BinaryMessengerImplTest, ReplyFromWorkerAfterEngineIsGoneDoesNothing) {
  BinaryReply kept;
  // Moved, not copied, so that no spare copy in the handler's parameter outlives the call and the
  // worker can end up with the last one.
  messenger()->SetMessageHandler("ch", [&](const uint8_t*, size_t, BinaryReply reply) { kept = std::move(reply); });
  tessera_driver::Call call = tessera_driver::Send("ch", {1});
  EXPECT_EQ(call.status(), ReplyStatus::kPending);
  // Ending the engine settles the open call, which is why the status goes from pending to engine
  // gone with no reply made.
  DestroyController();
  EXPECT_EQ(call.status(), ReplyStatus::kEngineGone);

  CaptureStderr();
  // The lambda is mutable because it assigns nullptr to its captured reply; that makes the final
  // release happen on the worker thread instead of the test thread.
  std::thread worker([reply = std::move(kept)]() mutable {
    const uint8_t answer[] = {7};
    reply(answer, 1);
    reply(answer, 1);  // not a duplicate either: the engine is gone
    reply = nullptr;   // the last copy releases the embedder's messenger here
  });
  // The join comes before the capture is read, so that anything the worker printed would be seen.
  worker.join();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(call.responses(), 0);
}

TEST_F(BinaryMessengerImplTest, ReplyRacingShutdownIsSentOrDroppedCleanly) {
  BinaryReply kept;
  messenger()->SetMessageHandler("ch", [&](const uint8_t*, size_t, BinaryReply reply) { kept = std::move(reply); });
  tessera_driver::Call call = tessera_driver::Send("ch", {});
  // Holds the worker back until the test thread is about to shut down, so that the reply and the
  // shutdown overlap as closely as possible.
  std::atomic<bool> go{false};
  std::thread worker([&go, reply = std::move(kept)]() mutable {
    while (!go.load()) std::this_thread::yield();
    const uint8_t answer[] = {5};
    reply(answer, 1);
  });
  go.store(true);
  // Shuts the engine down while the fixture still owns the controller, which is destroyed only
  // after the test body.
  tessera_driver::ShutdownEngine();
  worker.join();
  const ReplyStatus status = call.Wait();
  // Both outcomes of the race are right: one response if the reply got in first, none if the
  // shutdown did. Staying pending would be a failure.
  EXPECT_TRUE(status == ReplyStatus::kReplied || status == ReplyStatus::kEngineGone);
  EXPECT_LE(call.responses(), 1);
}

TEST_F(BinaryMessengerImplTest, ManyThreadsReplyingSendExactlyOneResponse) {
  BinaryReply kept;
  messenger()->SetMessageHandler("ch", [&](const uint8_t*, size_t, BinaryReply reply) { kept = std::move(reply); });
  tessera_driver::Call call = tessera_driver::Send("ch", {});
  CaptureStderr();
  std::vector<std::thread> workers;
  for (uint8_t i = 0; i < 4; ++i) {
    // Each thread has its own copy of the reply and of i, so only the shared one-shot state
    // decides which of the four wins.
    workers.emplace_back([reply = kept, i] { reply(&i, 1); });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(call.Wait(), ReplyStatus::kReplied);
  // The winner is not fixed, so the test counts responses and leaves the byte sent unchecked.
  EXPECT_EQ(call.responses(), 1);
  std::string err = GetCapturedStderr();
  std::string expected;
  // Four replies less one winner leave three duplicates. The exact comparison also fails if lines
  // from different threads get mixed together.
  for (int i = 0; i < 3; ++i) expected += kDuplicate;
  EXPECT_EQ(err, expected);
}

TEST_F(BinaryMessengerImplTest, SendWithoutReplyReachesUiSide) {
  const uint8_t bytes[] = {4, 5};
  messenger()->Send("out", bytes, sizeof(bytes));
  ASSERT_TRUE(tessera_driver::WaitForHostMessages(1));
  auto messages = tessera_driver::TakeHostMessages();
  // A fatal check, since the lines below index messages[0].
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].channel, "out");
  EXPECT_EQ(messages[0].bytes, (std::vector<uint8_t>{4, 5}));
  EXPECT_FALSE(messages[0].expects_reply);
}

TEST_F(BinaryMessengerImplTest, SendWithReplyGetsTheUiSideAnswer) {
  std::vector<uint8_t> answer;
  int replies = 0;
  const uint8_t bytes[] = {1};
  // Captures locals by reference; this is sound because the callback runs inside ReplyToHost,
  // while they are still in scope.
  messenger()->Send("out", bytes, 1, [&](const uint8_t* data, size_t size) {
    ++replies;
    answer.assign(data, data + size);
  });
  auto messages = tessera_driver::TakeHostMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].expects_reply);
  EXPECT_TRUE(tessera_driver::ReplyToHost(messages[0].id, {3, 4}));
  // An id can be answered once. The second try returns false and does not run the callback, so
  // replies stays at 1.
  EXPECT_FALSE(tessera_driver::ReplyToHost(messages[0].id, {3, 4}));
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(answer, (std::vector<uint8_t>{3, 4}));
}

TEST_F(BinaryMessengerImplTest, UnansweredSendWithReplyGetsEmptyAnswerAtEngineEnd) {
  int replies = 0;
  // Starts at a value no empty answer has, so the final 0 can only have come from the callback.
  size_t answer_size = 99;
  messenger()->Send("out", nullptr, 0, [&](const uint8_t*, size_t size) {
    ++replies;
    answer_size = size;
  });
  DestroyController();
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(answer_size, 0u);
}

TEST_F(BinaryMessengerImplTest, RefusedSendWithReplyNeverCallsAndFreesTheReply) {
  // The shared_ptr in the capture would leak (and show under ASan) if the copy were kept.
  auto token = std::make_shared<int>(0);
  // Watches the token without owning it, so it expires as soon as the last captured copy is
  // destroyed.
  std::weak_ptr<int> watch = token;
  bool called = false;
  tessera_driver::FailNextSendWithReply();
  messenger()->Send("out", nullptr, 0, [&called, token](const uint8_t*, size_t) { called = true; });
  // Drops the test's own reference. From here the token lives on only if the refused send still
  // holds the callback.
  token.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(called);
  EXPECT_TRUE(tessera_driver::TakeHostMessages().empty());
}

TEST_F(BinaryMessengerImplTest, HandlerMayRemoveItselfWhileRunning) {
  int calls = 0;
  // The keep capture is state inside the handler object. Reading it after the removal checks that
  // the running handler is not destroyed under its own feet.
  messenger()->SetMessageHandler("ch", [&, keep = std::make_shared<int>(1)](const uint8_t*, size_t, BinaryReply reply) {
    messenger()->SetMessageHandler("ch", nullptr);
    ++calls;
    EXPECT_EQ(*keep, 1);
    reply(nullptr, 0);
  });
  EXPECT_EQ(tessera_driver::Send("ch", {}).status(), ReplyStatus::kReplied);
  // The removal takes effect for the next message, while the message being handled still got its
  // reply.
  EXPECT_EQ(tessera_driver::Send("ch", {}).status(), ReplyStatus::kNoHandler);
  EXPECT_EQ(calls, 1);
}

// One handler object per channel: state it keeps carries over to the next
// message, also after it replaced itself while running.
TEST_F(BinaryMessengerImplTest, HandlerStateCarriesOverBetweenMessages) {
  messenger()->SetMessageHandler("ch", [count = uint8_t{0}](const uint8_t*, size_t, BinaryReply reply) mutable {
    ++count;
    reply(&count, 1);
  });
  EXPECT_EQ(tessera_driver::Send("ch", {}).reply(), std::vector<uint8_t>{1});
  EXPECT_EQ(tessera_driver::Send("ch", {}).reply(), std::vector<uint8_t>{2});

  messenger()->SetMessageHandler("ch", [this, count = uint8_t{10}](const uint8_t*, size_t, BinaryReply reply) mutable {
    ++count;
    // True for the first message only, as count goes from 10 to 11. The old handler then still
    // answers 11 itself, and the new one answers 99 from the second message on.
    if (count == 11) {
      messenger()->SetMessageHandler("ch", [](const uint8_t*, size_t, BinaryReply reply) {
        const uint8_t replaced = 99;
        reply(&replaced, 1);
      });
    }
    reply(&count, 1);  // still this handler's own state
  });
  EXPECT_EQ(tessera_driver::Send("ch", {}).reply(), std::vector<uint8_t>{11});
  EXPECT_EQ(tessera_driver::Send("ch", {}).reply(), std::vector<uint8_t>{99});
}

}  // namespace
}  // namespace tessera
