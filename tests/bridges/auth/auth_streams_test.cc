// Auth-state and ID-token event streams, and the listeners behind them, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbus/auth/auth_result.h"
#include "nimbus/future/future.h"
#include "nimbus/sched/semaphore.h"
#include "tests/bridges/auth/auth_bridge_fixture.h"

namespace nimbus_auth_windows::testing {
namespace {

const std::string kStateChannel = "nimbus_auth_plugin/auth-state/main";
const std::string kTokenChannel = "nimbus_auth_plugin/id-token/main";

const EncodableValue kSignedOut = EncodableValue(EncodableMap{{Text("user"), EncodableValue()}});

// The uid inside {"user": [[uid, ...], [provider maps]]}, or "" for {"user": null}.
std::string EventUid(const EncodableValue& event) {
  const EncodableValue& user = event.Get<EncodableMap>().at(Text("user"));
  if (user.IsNull()) return "";
  const auto& pair = user.Get<EncodableList>();
  EXPECT_EQ(pair.size(), 2u);
  const auto& info = pair.at(0).Get<EncodableList>();
  EXPECT_EQ(info.size(), 12u);
  pair.at(1).Get<EncodableList>();  // the provider maps, as a plain list
  return info.at(0).Get<std::string>();
}

class AuthStreamsTest : public AuthBridgeTest {
 protected:
  std::string Register(const std::string& method, const std::string& app = "main") {
    EncodableValue reply = Call(kHost + method, List({App(app)}));
    return reply.Get<EncodableList>().at(0).Get<std::string>();
  }
  void Listen(const std::string& channel) {
    EXPECT_EQ(tessera_driver::Listen(channel).Wait(), tessera_driver::ReplyStatus::kReplied) << channel;
  }
  std::string SignInAnonymously(const std::string& app = "main") {
    EncodableValue reply = Call(kHost + "signInAnonymously", List({App(app)}));
    return Record<BridgeUserCredential>(reply).user()->user_info().uid();
  }
  std::vector<EncodableValue> Events(const std::string& channel) { return TakeEvents(channel, &messages_); }

  std::vector<tessera_driver::HostMessage> messages_;
};

TEST_F(AuthStreamsTest, ChannelNamesAndEventsOnBothStreams) {
  EXPECT_EQ(Register("registerAuthStateListener"), kStateChannel);
  EXPECT_EQ(Register("registerIdTokenListener"), kTokenChannel);
  Listen(kStateChannel);
  Listen(kTokenChannel);
  // The first event comes with the listen: nobody is signed in.
  EXPECT_EQ(Events(kStateChannel), std::vector<EncodableValue>{kSignedOut});
  EXPECT_EQ(Events(kTokenChannel), std::vector<EncodableValue>{kSignedOut});

  // Sent from the auth worker before the sign-in's reply.
  std::string uid = SignInAnonymously();
  std::vector<EncodableValue> state = Events(kStateChannel);
  std::vector<EncodableValue> token = Events(kTokenChannel);
  ASSERT_EQ(state.size(), 1u);
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(EventUid(state[0]), uid);
  EXPECT_EQ(EventUid(token[0]), uid);  // the user, not the token

  Call(kHost + "signOut", List({App("main")}));
  EXPECT_EQ(Events(kStateChannel), std::vector<EncodableValue>{kSignedOut});
  EXPECT_EQ(Events(kTokenChannel), std::vector<EncodableValue>{kSignedOut});
}

TEST_F(AuthStreamsTest, ListenTwiceKeepsOneListenerAndCancelStopsEvents) {
  Register("registerAuthStateListener");
  const size_t own = StateListenerCount("main");
  Listen(kStateChannel);
  Listen(kStateChannel);
  EXPECT_EQ(StateListenerCount("main"), own + 1);
  EXPECT_EQ(Events(kStateChannel).size(), 2u);  // one first event per listen

  EXPECT_EQ(tessera_driver::Cancel(kStateChannel).Wait(), tessera_driver::ReplyStatus::kReplied);
  EXPECT_EQ(StateListenerCount("main"), own);
  SignInAnonymously();
  EXPECT_TRUE(Events(kStateChannel).empty());
}

// A second registration replaces the channel's handler; the listener of the
// replaced one must not go on sending.
TEST_F(AuthStreamsTest, SecondRegistrationDetachesTheReplacedListener) {
  Register("registerAuthStateListener");
  Register("registerIdTokenListener");
  const size_t own_state = StateListenerCount("main");
  const size_t own_token = TokenListenerCount("main");
  Listen(kStateChannel);
  Listen(kTokenChannel);
  Events(kStateChannel);
  Events(kTokenChannel);

  Register("registerAuthStateListener");
  Register("registerIdTokenListener");
  EXPECT_EQ(StateListenerCount("main"), own_state);
  EXPECT_EQ(TokenListenerCount("main"), own_token);
  SignInAnonymously();
  EXPECT_TRUE(Events(kStateChannel).empty());
  EXPECT_TRUE(Events(kTokenChannel).empty());

  // The new handler serves the channel as usual.
  Listen(kStateChannel);
  EXPECT_EQ(Events(kStateChannel).size(), 1u);
}

TEST_F(AuthStreamsTest, TwoAppsHaveTheirOwnStreams) {
  AddApp("second");
  EXPECT_EQ(Register("registerAuthStateListener", "second"), "nimbus_auth_plugin/auth-state/second");
  Register("registerAuthStateListener");
  Listen(kStateChannel);
  Listen("nimbus_auth_plugin/auth-state/second");
  Events(kStateChannel);
  Events("nimbus_auth_plugin/auth-state/second");

  std::string uid = SignInAnonymously("second");
  EXPECT_TRUE(Events(kStateChannel).empty());
  std::vector<EncodableValue> second = Events("nimbus_auth_plugin/auth-state/second");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(EventUid(second[0]), uid);
}

// Ending the engine while a sign-in is in flight: the plugin detaches its
// listeners first, so the worker's notification reaches none of them.
TEST_F(AuthStreamsTest, EngineEndDetachesListenersWithASignInInFlight) {
  Register("registerAuthStateListener");
  Register("registerIdTokenListener");
  const size_t own_state = StateListenerCount("main");
  const size_t own_token = TokenListenerCount("main");
  Listen(kStateChannel);
  Listen(kTokenChannel);

  // The request is held in the emulator until the engine is gone.
  ASSERT_TRUE(emulator_.InjectFault(velmora::emulator::kAnyEndpoint,
                                    Delay(300)));
  tessera_driver::Call call = tessera_driver::Send(
      kHost + "signInAnonymously", *AuthHostApiCodec().EncodeMessage(List({App("main")})));
  controller_.reset();
  EXPECT_EQ(StateListenerCount("main"), own_state);
  EXPECT_EQ(TokenListenerCount("main"), own_token);

  nimbus::Future<nimbus::auth::AuthResult> future = AuthOf("main")->SignInAnonymouslyLastResult();
  auto done = std::make_shared<nimbus::Semaphore>(0);
  future.AddOnCompletion([done](const nimbus::FutureBase&) { done->Post(); });
  ASSERT_TRUE(done->TimedWait(30000));
  EXPECT_EQ(future.error(), 0);
  EXPECT_EQ(call.Wait(), tessera_driver::ReplyStatus::kEngineGone);
}

}  // namespace
}  // namespace nimbus_auth_windows::testing
