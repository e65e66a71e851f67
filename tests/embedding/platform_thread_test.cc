// Every host-to-UI message leaves from the platform thread, whichever thread produced it,
// once and in order. The engine stand-in ends the process for any other, so a passing run
// is also the stand-in's word that it saw every send on the platform thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include "embedding/basic_message_channel.h"
#include "embedding/encodable_value.h"
#include "embedding/event_channel.h"
#include "embedding/standard_message_codec.h"
#include "embedding/standard_method_codec.h"
#include "embedding/stream_handler_functions.h"
#include "embedding/tessera_project.h"
#include "embedding/tessera_view_controller.h"
#include "tessera_driver.h"

namespace tessera {
namespace {

using tessera_driver::ReplyStatus;
using Sink = std::unique_ptr<EventSink<EncodableValue>>;

std::string Describe(const EncodableValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "null";
  if (const auto* i = std::get_if<int32_t>(&value)) return std::to_string(*i);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    std::string out = "[";
    for (const EncodableValue& item : *list) out += (out.size() > 1 ? ", " : "") + Describe(item);
    return out + "]";
  }
  return "?";
}

std::string DescribeMessage(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<EncodableValue> value = StandardMessageCodec::GetInstance().DecodeMessage(bytes);
  return value ? Describe(*value) : "undecodable";
}

// An event envelope: success (0, value), error (1, code, message, details), or empty (end).
std::string DescribeEvent(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "end";
  const std::vector<uint8_t> rest(bytes.begin() + 1, bytes.end());
  if (bytes[0] == 0) return "event " + DescribeMessage(rest);
  // The error's three values follow one another; read them as one list's items.
  std::vector<uint8_t> list{12, 3};
  list.insert(list.end(), rest.begin(), rest.end());
  return "error " + DescribeMessage(list);
}

// One engine with an API channel that keeps its replies and an event channel that keeps
// its sink; what the UI side saw, merged in the order the host sent it.
class Host {
 public:
  Host() : controller_(std::make_unique<TesseraViewController>(800, 600, TesseraProject(L"data"))) {
    BasicMessageChannel<EncodableValue> api(messenger(), "api.kept", &StandardMessageCodec::GetInstance());
    api.SetMessageHandler([this](const EncodableValue&, const MessageReply<EncodableValue>& reply) {
      kept_.push_back(reply);
    });
    BasicMessageChannel<EncodableValue> now(messenger(), "api.now", &StandardMessageCodec::GetInstance());
    now.SetMessageHandler([](const EncodableValue&, const MessageReply<EncodableValue>& reply) {
      reply(EncodableValue(EncodableList{EncodableValue("now")}));
    });
    EventChannel<EncodableValue> events(messenger(), "events", &StandardMethodCodec::GetInstance());
    events.SetStreamHandler(std::make_unique<StreamHandlerFunctions<EncodableValue>>(
        [this](const EncodableValue*, Sink&& sink) -> std::unique_ptr<StreamHandlerError<EncodableValue>> {
          sink_ = std::move(sink);
          if (on_listen_) on_listen_(*sink_);
          return nullptr;
        },
        nullptr));
  }

  BinaryMessenger* messenger() const { return controller_->engine()->messenger(); }
  const std::vector<MessageReply<EncodableValue>>& kept() const { return kept_; }
  EventSink<EncodableValue>& sink() const { return *sink_; }
  void OnListen(std::function<void(EventSink<EncodableValue>&)> f) { on_listen_ = std::move(f); }

  // The UI side's calls, each with a label for the transcript.
  void Call(const std::string& label, const std::string& channel) {
    calls_.emplace_back(label, tessera_driver::Send(channel, *StandardMessageCodec::GetInstance().EncodeMessage(
                                                                 EncodableValue(EncodableList{}))));
  }
  void Listen() { calls_.emplace_back("listen", tessera_driver::Listen("events")); }

  // Waits for every call and `events` event messages, then lists what arrived: host
  // messages and replies in the order the host sent them, calls that got none last.
  std::vector<std::string> Transcript(size_t events) const {
    for (const auto& [label, call] : calls_) call.Wait();
    if (events > 0) {
      EXPECT_TRUE(tessera_driver::WaitForHostMessages(events));
    }
    struct Entry {
      uint64_t order;
      std::string text;
    };
    std::vector<Entry> entries;
    for (const tessera_driver::HostMessage& m : tessera_driver::TakeHostMessages()) {
      entries.push_back({m.order, DescribeEvent(m.bytes)});
    }
    for (const auto& [label, call] : calls_) {
      EXPECT_LE(call.responses(), 1) << label;
      if (call.status() != ReplyStatus::kReplied) {
        entries.push_back({UINT64_MAX, label + " engine gone"});
      } else if (label == "listen") {
        entries.push_back({call.reply_order(), call.reply() == std::vector<uint8_t>{0, 0} ? "listen ok" : "?"});
      } else {
        entries.push_back({call.reply_order(), label + " " + DescribeMessage(call.reply())});
      }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.text);
    return out;
  }

 private:
  std::unique_ptr<TesseraViewController> controller_;
  std::vector<MessageReply<EncodableValue>> kept_;
  Sink sink_;
  std::function<void(EventSink<EncodableValue>&)> on_listen_;
  std::vector<std::pair<std::string, tessera_driver::Call>> calls_;
};

// Runs `work` on a thread of its own, as an auth worker completing a future would, and
// waits for it without dispatching: whatever it sent must still be queued.
void OnWorker(const std::function<void()>& work) { std::thread(work).join(); }

EncodableValue List(std::initializer_list<EncodableValue> items) { return EncodableValue(EncodableList(items)); }

TEST(PlatformThreadTest, EveryKindOfTrafficArrivesOnceAndInOrder) {
  struct Case {
    const char* what;
    std::function<void(Host&)> run;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"a reply from a worker",
       [](Host& h) {
         h.Call("call", "api.kept");
         OnWorker([&] { h.kept()[0](List({EncodableValue(7)})); });
       },
       {"call [7]"}},
      {"events from a worker",
       [](Host& h) {
         h.Listen();
         OnWorker([&] {
           h.sink().Success(EncodableValue(1));
           h.sink().Error("gone", "later");
           h.sink().Success(EncodableValue(2));
           h.sink().EndOfStream();
         });
       },
       {"listen ok", "event 1", "error [gone, later, null]", "event 2", "end"}},
      {"an event from the platform thread during listen goes before the listen reply",
       [](Host& h) {
         h.OnListen([](EventSink<EncodableValue>& sink) { sink.Success(EncodableValue(0)); });
         h.Listen();
       },
       {"event 0", "listen ok"}},
      {"an error reply from a worker",
       [](Host& h) {
         h.Call("call", "api.kept");
         OnWorker([&] { h.kept()[0](List({EncodableValue("failed"), EncodableValue("no"), EncodableValue()})); });
       },
       {"call [failed, no, null]"}},
      {"a sign-in: its auth-state event precedes its reply, both from the worker",
       [](Host& h) {
         h.Listen();
         h.Call("sign-in", "api.kept");
         OnWorker([&] {
           h.sink().Success(EncodableValue("ada"));
           h.kept()[0](List({EncodableValue("ada")}));
         });
       },
       {"listen ok", "event ada", "sign-in [ada]"}},
      {"a reply made on the platform thread goes after the work still queued",
       [](Host& h) {
         h.Listen();
         OnWorker([&] { h.sink().Success(EncodableValue(1)); });
         h.Call("now", "api.now");
       },
       {"listen ok", "event 1", "now [now]"}},
      {"replies from workers in the order they were made",
       [](Host& h) {
         for (int i = 0; i < 3; ++i) h.Call("call " + std::to_string(i), "api.kept");
         OnWorker([&] {
           h.kept()[2](List({EncodableValue(2)}));
           h.kept()[0](List({EncodableValue(0)}));
         });
         OnWorker([&] { h.kept()[1](List({EncodableValue(1)})); });
       },
       {"call 2 [2]", "call 0 [0]", "call 1 [1]"}},
      {"a reply and an event after engine shutdown are dropped",
       [](Host& h) {
         h.Listen();
         h.Call("call", "api.kept");
         tessera_driver::ShutdownEngine();
         OnWorker([&] {
           h.kept()[0](List({EncodableValue(1)}));
           h.sink().Success(EncodableValue(1));
         });
       },
       {"listen ok", "call engine gone"}},
      {"work queued when the engine ends is dropped",
       [](Host& h) {
         h.Listen();
         h.Call("call", "api.kept");
         OnWorker([&] {
           h.sink().Success(EncodableValue(1));
           h.kept()[0](List({EncodableValue(1)}));
         });
         tessera_driver::ShutdownEngine();
       },
       {"listen ok", "call engine gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tessera_driver::Reset();
    {
      Host host;
      testing::internal::CaptureStderr();
      c.run(host);
      const size_t events = std::count_if(c.seen.begin(), c.seen.end(), [](const std::string& s) {
        return s.starts_with("event") || s.starts_with("error") || s == "end";
      });
      EXPECT_EQ(host.Transcript(events), c.seen);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
  }
}

// A send with a reply made on a worker goes out on the platform thread, and its answer
// comes back there.
TEST(PlatformThreadTest, SendWithReplyFromAWorkerIsAnsweredOnThePlatformThread) {
  tessera_driver::Reset();
  Host host;
  const std::thread::id platform = std::this_thread::get_id();
  std::thread::id answered_on;
  std::vector<uint8_t> answer;
  OnWorker([&] {
    const uint8_t question[] = {1, 2};
    host.messenger()->Send("ui.ask", question, sizeof question, [&](const uint8_t* data, size_t size) {
      answered_on = std::this_thread::get_id();
      answer.assign(data, data + size);
    });
  });
  ASSERT_TRUE(tessera_driver::WaitForHostMessages(1));
  std::vector<tessera_driver::HostMessage> messages = tessera_driver::TakeHostMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].channel, "ui.ask");
  EXPECT_EQ(messages[0].bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(tessera_driver::ReplyToHost(messages[0].id, {9}));
  EXPECT_EQ(answered_on, platform);
  EXPECT_EQ(answer, std::vector<uint8_t>{9});
}

// Windows drops posts beyond a thread's quota. A wake-up lost that way loses nothing: the
// next hand-over posts again, and everything goes out in the order it was handed over.
TEST(PlatformThreadTest, AWakeUpLostToAFullQueueIsPostedAgainByTheNextHandOver) {
  tessera_driver::Reset();
  Host host;
  host.Call("first", "api.kept");
  host.Call("second", "api.kept");
  constexpr UINT kFiller = WM_APP + 0x300;
  int posted = 0;
  while (posted < 20000 && PostMessageW(nullptr, kFiller, 0, 0)) ++posted;
  if (posted == 20000) GTEST_SKIP() << "this system's message queue has no quota";
  OnWorker([&] { host.kept()[0](List({EncodableValue(1)})); });  // its wake-up is refused
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }  // the quota is free again; nothing of the host's was queued
  OnWorker([&] { host.kept()[1](List({EncodableValue(2)})); });
  EXPECT_EQ(host.Transcript(0), (std::vector<std::string>{"first [1]", "second [2]"}));
}

// Eight workers complete replies and fire events while the platform thread handles calls;
// in every other round the engine ends mid-flight. Each worker's events arrive in order,
// none twice; without a shutdown none is lost, with one what arrives is a prefix.
TEST(PlatformThreadTest, WorkersRacingCallsAndShutdownLoseNothingAndDuplicateNothing) {
  constexpr int kRounds = 200;
  constexpr int kWorkers = 8;
  constexpr int kEventsPerWorker = 20;
  constexpr int kRepliesPerWorker = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool shut_down = round % 2 == 1;
    tessera_driver::Reset();
    Host host;
    host.Listen();
    for (int i = 0; i < kWorkers * kRepliesPerWorker; ++i) host.Call("call " + std::to_string(i), "api.kept");
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&host, w] {
        for (int i = 0; i < kEventsPerWorker; ++i) {
          host.sink().Success(List({EncodableValue(w), EncodableValue(i)}));
          if (i % (kEventsPerWorker / kRepliesPerWorker) == 0) {
            const int call = w * kRepliesPerWorker + i / (kEventsPerWorker / kRepliesPerWorker);
            host.kept()[call](List({EncodableValue(call)}));
          }
        }
      });
    }
    // The platform thread keeps handling calls (and, answering them, drains the queue).
    std::vector<tessera_driver::Call> sync_calls;
    for (int i = 0; i < 16; ++i) {
      sync_calls.push_back(tessera_driver::Send("api.now", {0x0C, 0x00}));
      if (shut_down && i == 8) tessera_driver::ShutdownEngine();
    }
    for (std::thread& worker : workers) worker.join();
    // Work still queued goes out (or, after the shutdown, is dropped) with the next send here.
    host.messenger()->Send("flush", nullptr, 0);

    for (size_t i = 0; i < sync_calls.size(); ++i) {
      const ReplyStatus status = sync_calls[i].Wait();
      EXPECT_EQ(status, shut_down && i > 8 ? ReplyStatus::kEngineGone : ReplyStatus::kReplied) << i;
    }
    std::vector<int> next(kWorkers, 0);
    for (const tessera_driver::HostMessage& m : tessera_driver::TakeHostMessages()) {
      if (m.channel != "events") continue;
      const std::string text = DescribeEvent(m.bytes);
      int w = -1, i = -1;
      ASSERT_EQ(std::sscanf(text.c_str(), "event [%d, %d]", &w, &i), 2) << text;
      ASSERT_TRUE(w >= 0 && w < kWorkers) << text;
      EXPECT_EQ(i, next[w]) << "worker " << w << ": in order, once";
      next[w] = i + 1;
    }
    if (!shut_down) {
      for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(next[w], kEventsPerWorker) << "worker " << w;
    }
    const std::vector<std::string> transcript = host.Transcript(0);
    EXPECT_EQ(transcript.size(), 1u + kWorkers * kRepliesPerWorker);
    for (const std::string& line : transcript) {
      if (line == "listen ok") continue;
      int call = -1, value = -1;
      if (std::sscanf(line.c_str(), "call %d [%d]", &call, &value) == 2) {
        EXPECT_EQ(call, value) << line;
      } else {
        EXPECT_TRUE(shut_down && line.ends_with("engine gone")) << line;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(tessera_driver::LiveEngineCount(), 0);
}

}  // namespace
}  // namespace tessera
