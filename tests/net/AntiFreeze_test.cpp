// Keeping the window responsive during network calls on the main thread: sliced reads, the
// threaded connect, and what window handlers run from those waits may and may not do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/IdAntiFreeze.h"
#include "net/IdTCPClient.h"
#include "support/ScriptedPeer.h"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The anti-freeze is registered process-wide. The active pointer starts null, and each newly
// constructed instance becomes the active one. The defaults checked here (active, application
// priority, 250 ms idle time-out, only when idle) are the settings the later tests change.
TEST(AntiFreeze, InitialSettingsAndRegistration) {
  EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), nullptr);
  EXPECT_FALSE(TIdAntiFreezeBase::IsAntiFreezeActive());
  auto first = std::make_unique<TIdAntiFreeze>();
  EXPECT_TRUE(first->Active());
  EXPECT_TRUE(first->ApplicationHasPriority());
  EXPECT_EQ(first->IdleTimeOut(), 250);
  EXPECT_TRUE(first->OnlyWhenIdle());
  EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), first.get());
  EXPECT_TRUE(TIdAntiFreezeBase::IsAntiFreezeActive());

  // Inside a form designer a second one is refused.
  TComponent designer;
  designer.SetDesigning(true);
  // The designing owner makes the constructor itself throw, so the object in the lambda never
  // finishes construction and the registration of first must stay as it was.
  EXPECT_THAT(
      [&] { TIdAntiFreeze designed(&designer); },
      ThrowsMessage<EIdException>(StrEq("Only one TIdAntiFreeze can exist per application.")));
  EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), first.get());

  // At run time a second one takes over; destroying the first leaves none active.
  auto second = std::make_unique<TIdAntiFreeze>();
  EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), second.get());
  first.reset();
  EXPECT_EQ(TIdAntiFreezeBase::ActiveAntiFreeze(), nullptr);
  second.reset();

  // Off the main thread it never counts as active.
  TIdAntiFreeze again;
  bool activeElsewhere = true;
  // The flag is read on a new thread and only checked after join, so the write is visible here.
  // The false result shows that being active depends on the calling thread, not only on a
  // registered instance.
  std::thread([&] { activeElsewhere = TIdAntiFreezeBase::IsAntiFreezeActive(); }).join();
  EXPECT_FALSE(activeElsewhere);
  // Clearing Active on the instance that is still registered turns the main-thread check false as
  // well, so both conditions are needed.
  again.SetActive(false);
  EXPECT_FALSE(TIdAntiFreezeBase::IsAntiFreezeActive());
}

// CountingHooks stands in for the window's message handling: processCalls counts full processing
// and handledOne counts single messages taken off waiting. With only-when-idle set, a step passed
// false does nothing, while a step passed true, or false with a second true, processes once each,
// giving two calls.
TEST(AntiFreeze, StepPumpsOnlyWhenIdleUnlessToldOtherwise) {
  CountingHooks hooks;
  TIdAntiFreezeBase::AntiFreezeStep();  // none active: nothing
  EXPECT_EQ(hooks.Pumps(), 0);
  TIdAntiFreeze antiFreeze;
  TIdAntiFreezeBase::AntiFreezeStep(false);
  EXPECT_EQ(hooks.Pumps(), 0);
  TIdAntiFreezeBase::AntiFreezeStep(true);
  TIdAntiFreezeBase::AntiFreezeStep(false, true);
  EXPECT_EQ(hooks.processCalls, 2);
  // Once only-when-idle is cleared, even a step passed false processes messages, which raises the
  // count from 2 to 3.
  antiFreeze.SetOnlyWhenIdle(false);
  TIdAntiFreezeBase::AntiFreezeStep(false);
  EXPECT_EQ(hooks.processCalls, 3);
  // Without priority, one waiting message per step at most.
  antiFreeze.SetApplicationHasPriority(false);
  // With application priority off, one step handles just one of the two waiting messages
  // (handledOne 1, waiting 1), and processCalls stays at 3, so the full-processing path is not
  // taken.
  hooks.waiting = 2;
  TIdAntiFreezeBase::AntiFreezeStep();
  EXPECT_EQ(hooks.handledOne, 1);
  EXPECT_EQ(hooks.waiting, 1);
  EXPECT_EQ(hooks.processCalls, 3);
}

// One sliced-wait scenario: the idle time-out in ms, the read wait in ms, and the number of
// processing calls the wait must produce.
struct SliceCase {
  int idle;
  int wait;
  int slices;
};

TEST(AntiFreeze, SilentReadWaitIsCutIntoSlicesWithMessagesAfterEach) {
  // 90 with slices of 20: 10, 20, 20, 20, 20. 15: one slice. 40: 20, 20.
  const std::vector<SliceCase> cases = {{20, 90, 5}, {20, 15, 1}, {20, 40, 2}, {250, 30, 1}};
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(Format("idle %d wait %d", c.idle, c.wait));
    ScriptedPeer peer;
    TIdTCPClient client;
    OpenOn(client, peer);
    CountingHooks hooks;
    TIdAntiFreeze antiFreeze;
    antiFreeze.SetIdleTimeOut(c.idle);
    // The peer never sends, so each wait runs out and returns false. Each slice ends in one
    // processing call, so processCalls equals the slice count.
    EXPECT_FALSE(client.SocketView()->WaitReadable(c.wait));
    EXPECT_EQ(hooks.processCalls, c.slices);
  }
}

TEST(AntiFreeze, InactiveOrAbsentAntiFreezeWaitsInOnePlainWait) {
  ScriptedPeer peer;
  TIdTCPClient client;
  OpenOn(client, peer);
  CountingHooks hooks;
  // No anti-freeze exists yet, so this wait cannot be sliced. The second wait has an instance with
  // a 10 ms time-out, but the instance is inactive, so its 30 ms must also pass with no pumps.
  EXPECT_FALSE(client.SocketView()->WaitReadable(30));
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(10);
  antiFreeze.SetActive(false);
  EXPECT_FALSE(client.SocketView()->WaitReadable(30));
  EXPECT_EQ(hooks.Pumps(), 0);
}

// ReadTextLine has no read limit here, so it keeps slicing until the peer is cued from the third
// pump. With priority off, each slice must take exactly one of the 100 waiting messages and never
// call full processing.
TEST(AntiFreeze, ReadWithoutLimitPumpsUntilDataArrivesAndHandlesOneMessageASliceWithoutPriority) {
  ScriptedPeer peer;
  peer.WaitCue().Send("250 done\r\n");
  TIdTCPClient client;
  OpenOn(client, peer);
  CountingHooks hooks;
  hooks.waiting = 100;
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(10);
  antiFreeze.SetApplicationHasPriority(false);
  // The handler receives the running pump count. Cueing at 3 means at least three slices pass
  // before the reply can arrive.
  hooks.handler = [&](int pump) {
    if (pump == 3) peer.Cue();
  };
  EXPECT_EQ(client.ReadTextLine(), "250 done");
  EXPECT_GE(hooks.handledOne, 3);
  EXPECT_EQ(hooks.handledOne + hooks.waiting, 100);  // exactly one message per slice
  EXPECT_EQ(hooks.processCalls, 0);
}

// The peer reads everything, so both writes find room at once. With only-when-idle set a write
// pumps nothing; after it is cleared, a single write pumps exactly once.
TEST(AntiFreeze, WritesDoNotProcessMessagesWhileOnlyWhenIdle) {
  ScriptedPeer peer;
  peer.ReadUntilClosed();
  TIdTCPClient client;
  OpenOn(client, peer);
  CountingHooks hooks;
  TIdAntiFreeze antiFreeze;
  client.WriteTextLine("one");
  EXPECT_EQ(hooks.Pumps(), 0);
  antiFreeze.SetOnlyWhenIdle(false);
  client.WriteTextLine("two");
  EXPECT_EQ(hooks.Pumps(), 1);
  client.CloseConnection();
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(peer.Received(), "one\r\ntwo\r\n");
}

// The 64 MiB block is far more than the socket buffers hold while the peer is not reading, so the
// write must wait for room. Those waits are cut into 10 ms slices, and the fifth pump lets the
// peer start draining.
TEST(AntiFreeze, WriteThatFindsNoRoomWaitsInSlicesWithMessagesAfterEach) {
  ScriptedPeer peer;
  peer.WaitCue().DiscardUntilClosed();
  TIdTCPClient client;
  OpenOn(client, peer);
  CountingHooks hooks;
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(10);
  // The peer reads nothing until the fifth slice of a wait for room; the write then completes.
  hooks.handler = [&](int pump) {
    if (pump == 5) peer.Cue();
  };
  const std::string block(64 << 20, 'z');
  client.WriteText(block);
  EXPECT_GE(hooks.Pumps(), 5);
  client.CloseConnection();
  ASSERT_TRUE(peer.Join());
  // All 64 << 20 bytes (67108864) must reach the peer, so nothing was lost across the sliced
  // waits.
  EXPECT_EQ(peer.Discarded(), int64_t{64} << 20);
}

// During the first pump of AwaitReply's wait, every listed operation is tried. Each must throw
// EIdConnectionBusy with exactly that message; only then is the peer cued to send its greeting.
TEST(AntiFreeze, SecondOperationFromAHandlerIsRefusedAndChangesNothing) {
  ScriptedPeer peer;
  peer.WaitCue().Send("220 ready\r\n").ExpectLine().Send("250 ok\r\n");
  TIdTCPClient client;
  OpenOn(client, peer);
  CountingHooks hooks;
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(10);
  std::vector<std::string> refused;
  hooks.handler = [&](int pump) {
    if (pump != 1) return;
    // Each attempt carries a name so that the refused list shows which ones threw the busy error
    // with the expected text. An attempt that succeeded would be missing from it.
    const std::vector<std::pair<const char*, std::function<void()>>> attempts = {
        {"IssueCommand", [&] { client.IssueCommand("NOOP"); }},
        {"WriteTextLine", [&] { client.WriteTextLine("NOOP"); }},
        {"ReadTextLine", [&] { client.ReadTextLine(); }},
        {"AwaitReply", [&] { client.AwaitReply(); }},
        {"ReadAvailable", [&] { client.ReadAvailable(); }},
        {"OpenConnection", [&] { client.OpenConnection(); }},
        {"ResetReadState", [&] { client.ResetReadState(); }},
    };
    for (const auto& [name, attempt] : attempts) {
      try {
        attempt();
      } catch (const EIdConnectionBusy& error) {
        if (error.Message() == "Connection is busy.") refused.emplace_back(name);
      }
    }
    EXPECT_TRUE(client.Busy());
    EXPECT_TRUE(client.IsConnected());  // asking is allowed
    peer.Cue();
  };
  // The outer wait accepts only 220 and must still return it after the refused attempts.
  EXPECT_EQ(client.AwaitReply({220}), 220);
  EXPECT_EQ(refused,
            (std::vector<std::string>{"IssueCommand", "WriteTextLine", "ReadTextLine", "AwaitReply",
                                      "ReadAvailable", "OpenConnection", "ResetReadState"}));
  EXPECT_FALSE(client.Busy());
  // Nothing reached the wire and the dialogue goes on cleanly.
  hooks.handler = nullptr;
  EXPECT_EQ(client.IssueCommand("RSET", 250), 250);
  // The peer received only RSET, so none of the refused commands or writes reached the wire.
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"RSET"});
}

// The peer sends nothing, so ReadTextLine waits in slices. A close from the second pump must end
// that wait as a graceful close, fire OnDisconnected once, release the I/O handler and clear Busy.
TEST(AntiFreeze, CloseFromAHandlerEndsTheWaitingReadAtTheNextSlice) {
  ScriptedPeer peer;
  TIdTCPClient client;
  OpenOn(client, peer);
  CountingHooks hooks;
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(10);
  int disconnected = 0;
  client.SetOnDisconnected([&](TComponent*) { ++disconnected; });
  int pumpsAtClose = 0;
  hooks.handler = [&](int pump) {
    if (pump == 2) {
      client.CloseConnection();
      pumpsAtClose = pump;
    }
  };
  EXPECT_THROW(client.ReadTextLine(), EIdConnClosedGracefully);
  // pumpsAtClose is 2, so a count still at 2 shows that the close is checked before another slice
  // begins.
  EXPECT_EQ(hooks.Pumps(), pumpsAtClose);  // no slice after the close
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_FALSE(client.Busy());
  EXPECT_TRUE(peer.Join());
  // The connection opens again afterwards.
  ScriptedPeer next;
  next.Send("220 again\r\n");
  hooks.handler = nullptr;
  OpenOn(client, next);
  EXPECT_EQ(client.ReadTextLine(), "220 again");
}

// Each of the three time-outs must connect through the sliced path with at least one pump, reach
// the peer's port and read its greeting.
TEST(AntiFreeze, ConnectRunsOnTheConnectThreadWithMessagesBetweenSlices) {
  for (int timeout : {-1, -2, 2000}) {
    SCOPED_TRACE(timeout);
    ScriptedPeer peer;
    peer.Send("220 threaded\r\n");
    TIdTCPClient client;
    CountingHooks hooks;
    TIdAntiFreeze antiFreeze;
    antiFreeze.SetIdleTimeOut(10);
    OpenOn(client, peer, timeout);
    EXPECT_GE(hooks.Pumps(), 1);  // at least one connect slice
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.SocketView()->Binding()->RemotePort(), peer.Port());
    EXPECT_EQ(client.ReadTextLine(), "220 threaded");
  }
}

// A refused connect through the connect thread must raise EIdConnectException carrying the socket
// error text. This holds whether the thread is used because an anti-freeze exists or because a
// 1000 ms time-out was given.
TEST(AntiFreeze, RefusedConnectThroughTheThreadRaisesConnectExceptionWithTheSocketText) {
  LoopbackPort refusing(LoopbackPort::kRefusing);
  for (bool withAntiFreeze : {true, false}) {
    SCOPED_TRACE(withAntiFreeze);
    std::unique_ptr<TIdAntiFreeze> antiFreeze;
    if (withAntiFreeze) antiFreeze = std::make_unique<TIdAntiFreeze>();
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(refusing.Port());
    // The default time-out goes through the thread only with an anti-freeze; 1000 always does.
    EXPECT_THAT(
        [&] { client.OpenConnection(withAntiFreeze ? -1 : 1000); },
        ThrowsMessage<EIdConnectException>(StrEq("Socket Error # 10061\r\nConnection refused.")));
    EXPECT_FALSE(client.IsConnected());
  }
}

// The silent port never answers, so OpenConnection(200) must raise EIdConnectTimeout both with and
// without an anti-freeze.
TEST(AntiFreeze, ConnectToASilentPeerTimesOut) {
  LoopbackPort silent(LoopbackPort::kSilent);
  // The descriptor count is sampled before both rounds, so a socket left open by a timed-out
  // connect on either path would show up at the end.
  const int descriptors = OpenDescriptors();
  for (bool withAntiFreeze : {true, false}) {
    SCOPED_TRACE(withAntiFreeze);
    CountingHooks hooks;
    std::unique_ptr<TIdAntiFreeze> antiFreeze;
    if (withAntiFreeze) {
      antiFreeze = std::make_unique<TIdAntiFreeze>();
      antiFreeze->SetIdleTimeOut(20);
    }
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(silent.Port());
    EXPECT_THAT([&] { client.OpenConnection(200); },
                ThrowsMessage<EIdConnectTimeout>(StrEq("Connect timed out.")));
    EXPECT_FALSE(client.IsConnected());
    // 200 in slices of 20 (with the anti-freeze) or 125 (without, and nothing pumped).
    EXPECT_EQ(hooks.Pumps(), withAntiFreeze ? 9 : 0);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);  // the abandoned connects' sockets are closed
  EXPECT_EQ(IdDefaultConnectTimeout, 120000);
}

// For every limit, the first pump retries OpenConnection, which must be refused as busy, and the
// second pump closes. The connect must then raise EIdConnClosedGracefully after exactly two pumps.
TEST(AntiFreeze, CloseFromAHandlerEndsAWaitingConnect) {
  LoopbackPort silent(LoopbackPort::kSilent);
  const int descriptors = OpenDescriptors();
  // A limit far beyond the test, which only the close can end early; and a limit whose last
  // slice is the one with the close, which still ends as closed, not as timed out.
  for (int limit : {60000, 30, -2}) {
    SCOPED_TRACE(limit);
    CountingHooks hooks;
    TIdAntiFreeze antiFreeze;
    antiFreeze.SetIdleTimeOut(10);
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(silent.Port());
    std::vector<std::string> refused;
    hooks.handler = [&](int pump) {
      if (pump == 1) {
        try {
          client.OpenConnection();
        } catch (const EIdConnectionBusy&) {
          refused.emplace_back("OpenConnection");
        }
      }
      if (pump == 2) client.CloseConnection();
    };
    EXPECT_THROW(client.OpenConnection(limit), EIdConnClosedGracefully);
    EXPECT_EQ(hooks.Pumps(), 2);  // no slice after the close
    EXPECT_EQ(refused, std::vector<std::string>{"OpenConnection"});
    EXPECT_FALSE(client.IsConnected());
  }
  // Descriptors are checked after all three limits, so sockets of connects ended by a close are
  // released too.
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
