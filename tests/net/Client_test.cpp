// Opening a client connection, the socket stack's errors and texts, and the status and work events.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NetTestSupport.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "support/ScriptedPeer.h"

namespace {

using StatusLog = std::vector<std::pair<TIdStatus, std::string>>;

// For each spelling of the local host, the status log must show resolving (only for names, not for
// the dotted literal), then connecting to the resolved address, then connected. The client must
// own the handler it created itself.
TEST(OpenConnection, ReportsEachStepAndConnectsToLocalhostInAnyCase) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    ScriptedPeer peer;
    peer.Send("220 hi\r\n");
    peer.Start();
    TIdTCPClient client;
    StatusLog log;
    client.SetOnStatus([&](TComponent*, TIdStatus status, const std::string& text) {
      log.emplace_back(status, text);
    });
    int connected = 0;
    // The counter grows only when the sender is this client, so a value of 1 shows that the event
    // fired once and with the right sender.
    client.SetOnConnected([&](TComponent* sender) { connected += sender == &client; });
    client.SetHost(host);
    client.SetPort(peer.Port());
    client.OpenConnection();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.OwnsIOHandler());
    EXPECT_EQ(connected, 1);
    StatusLog expected;
    // A dotted literal skips the resolving step, so its expected log begins at connecting.
    if (std::string(host) != "127.0.0.1") {
      expected.emplace_back(hsResolving, std::string("Resolving hostname ") + host + ".");
    }
    expected.emplace_back(hsConnecting, "Connecting to 127.0.0.1.");
    expected.emplace_back(hsConnected, "Connected.");
    EXPECT_EQ(log, expected);
    auto* binding = client.SocketView()->Binding();
    EXPECT_EQ(binding->RemoteIP(), "127.0.0.1");
    EXPECT_EQ(binding->RemotePort(), peer.Port());
    // The local end is bound to loopback on a port the system picked, so the port is only checked
    // to be positive.
    EXPECT_EQ(binding->IP(), "127.0.0.1");
    EXPECT_GT(binding->Port(), 0);
    EXPECT_EQ(client.ReadTextLine(), "220 hi");

    log.clear();
    int disconnected = 0;
    client.SetOnDisconnected([&](TComponent*) { ++disconnected; });
    // Closing reports disconnecting, then disconnected, fires OnDisconnected once and frees the
    // owned handler, which leaves IOHandler null.
    client.CloseConnection();
    EXPECT_EQ(log,
              (StatusLog{{hsDisconnecting, "Disconnecting."}, {hsDisconnected, "Disconnected."}}));
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_TRUE(peer.Join());  // the peer saw the close
  }
}

// A second open on a live connection throws EIdAlreadyConnected and must keep the same handler
// object. The peer's later line still arrives, so the socket was left untouched.
TEST(OpenConnection, OnAnOpenConnectionRaisesAlreadyConnectedAndChangesNothing) {
  ScriptedPeer peer;
  peer.WaitCue().Send("still here\r\n");
  TIdTCPClient client;
  OpenOn(client, peer);
  TIdIOHandler* handler = client.IOHandler();
  try {
    client.OpenConnection();
    FAIL() << "no error";
  } catch (const EIdAlreadyConnected& error) {
    EXPECT_EQ(error.Message(), "Already connected.");
  }
  EXPECT_EQ(client.IOHandler(), handler);
  peer.Cue();
  EXPECT_EQ(client.ReadTextLine(), "still here");
}

// A refused connect raises EIdSocketError 10061 and closes the failed socket's descriptor. The
// handler is kept, and the same client then opens to a real peer.
TEST(OpenConnection, RefusedConnectRaisesSocketError10061AndARetryWorks) {
  LoopbackPort refusing(LoopbackPort::kRefusing);
  const int descriptors = OpenDescriptors();
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(refusing.Port());
  try {
    client.OpenConnection();
    FAIL() << "no error";
  } catch (const EIdSocketError& error) {
    EXPECT_EQ(error.ErrorCode(), 10061);
    EXPECT_EQ(error.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(client.IsConnected());
  ASSERT_NE(client.IOHandler(), nullptr);     // kept for the retry
  EXPECT_EQ(OpenDescriptors(), descriptors);  // the failed socket is closed

  ScriptedPeer peer;
  peer.Send("220 second try\r\n");
  OpenOn(client, peer);
  EXPECT_EQ(client.ReadTextLine(), "220 second try");
}

// Every one of these host texts, including the empty one and the shorthand and hex forms, fails
// with 11001. The log holds only the resolving entry, so no connect was attempted.
TEST(OpenConnection, UnknownHostRaisesHostNotFoundBeforeAnyConnect) {
  for (const char* host : {"256.1.1.1", "", "127.1", "0x7f.0.0.1", "127.0.1"}) {
    SCOPED_TRACE(host);
    TIdTCPClient client;
    StatusLog log;
    client.SetOnStatus([&](TComponent*, TIdStatus status, const std::string& text) {
      log.emplace_back(status, text);
    });
    client.SetHost(host);
    client.SetPort(25);
    try {
      client.OpenConnection();
      FAIL() << "no error";
    } catch (const EIdSocketError& error) {
      EXPECT_EQ(error.ErrorCode(), 11001);
      EXPECT_EQ(error.Message(), "Socket Error # 11001\r\nHost not found.");
    }
    EXPECT_EQ(log, (StatusLog{{hsResolving, std::string("Resolving hostname ") + host + "."}}));
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST(OpenConnection, BoundPortInUseRaisesCouldNotBind) {
  ScriptedPeer busy;  // holds a listening port on 127.0.0.1
  LoopbackPort refusing(LoopbackPort::kRefusing);
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(refusing.Port());
  client.SetBoundIP("127.0.0.1");
  client.SetBoundPort(busy.Port());
  try {
    client.OpenConnection();
    FAIL() << "no error";
  } catch (const EIdCouldNotBindSocket& error) {
    EXPECT_EQ(error.Message(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(client.IsConnected());
}

// The caller supplies the handler, so the client must not own it. Nagle is off on the handler and
// the local address is bound to loopback, and both must show on the connected socket.
TEST(OpenConnection, BoundAddressAndNagleSettingReachTheSocket) {
  ScriptedPeer peer;
  TIdTCPClient client;
  auto handler = std::make_unique<TIdIOHandlerSocket>();
  EXPECT_TRUE(handler->UseNagle());
  EXPECT_EQ(handler->SocksInfo().Version(), svNoSocks);
  handler->SetUseNagle(false);
  client.SetIOHandler(handler.get());
  client.SetBoundIP("127.0.0.1");
  OpenOn(client, peer);
  EXPECT_FALSE(client.OwnsIOHandler());
  // getsockopt reads TCP_NODELAY straight from the descriptor, so the check does not rely on the
  // handler's own record of the setting.
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(getsockopt(handler->Binding()->SocketId(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length),
            0);
  EXPECT_NE(noDelay, 0);
  EXPECT_EQ(handler->Binding()->IP(), "127.0.0.1");
  client.CloseConnection();
  EXPECT_EQ(client.IOHandler(), handler.get());  // not owned: not freed
  // Destroying the handler clears the connection's reference.
  handler.reset();
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_EQ(client.SocketView(), nullptr);
}

// A 20 ms wait with nothing sent returns false. After DropConnection the socket id is -1: a wait
// raises EIdConnClosedGracefully, while a raw receive or send raises EIdClosedSocket.
TEST(Transport, WaitOnAClosedTransportRaisesAndAPlainWaitTimesOut) {
  ScriptedPeer peer;
  TIdTCPClient client;
  OpenOn(client, peer);
  auto* handler = client.SocketView();
  EXPECT_FALSE(handler->WaitReadable(20));  // nothing sent: the wait runs out
  client.DropConnection();
  EXPECT_FALSE(handler->TransportOpen());
  EXPECT_EQ(handler->Binding()->SocketId(), -1);
  try {
    handler->WaitReadable(20);
    FAIL() << "no error";
  } catch (const EIdConnClosedGracefully& error) {
    EXPECT_EQ(error.Message(), "Connection Closed Gracefully.");
  }
  char byte;
  try {
    handler->ReceiveBytes(&byte, 1);
    FAIL() << "no error";
  } catch (const EIdClosedSocket& error) {
    EXPECT_EQ(error.Message(), "Disconnected.");
  }
  EXPECT_THROW(handler->SendBytes("x", 1), EIdClosedSocket);
}

TEST(Transport, CloseUnderAConnectOnAnotherThreadEndsItAsClosedNotAsAFailure) {
  // Whatever the connect sees of the close (the wake-up, or the reset that shutting down a
  // connecting socket causes), it answers 10009, the number the connect thread tolerates.
  LoopbackPort silent(LoopbackPort::kSilent);
  // A live network component keeps the shared stack in existence for the raw handle calls below,
  // as the stack-lifetime test shows.
  TIdTCPClient keepsTheStack;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TIdSocketHandle handle;
    handle.AllocateSocket();
    handle.SetPeer("127.0.0.1", silent.Port());
    const int fd = handle.SocketId();
    int result = 0;
    int error = 0;
    // Each of the 20 rounds starts a blocking Connect on another thread toward the silent port,
    // closes the socket from this thread, and requires -1 with error 10009.
    std::thread connecting([&] {
      result = handle.Connect(true);
      // The error is read on the connecting thread right after Connect returns, before anything
      // else can change it.
      error = PlatformLastSocketError();
    });
    // Close only once the connect is under way (its SYN is out, and never answered).
    tcp_info info{};
    // TCP_INFO is polled up to 100000 times, with a yield between tries. If SYN_SENT is never
    // seen, the check that follows fails rather than letting the close happen at an unknown point.
    for (int i = 0; i < 100000; ++i) {
      socklen_t length = sizeof info;
      if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
          info.tcpi_state == TCP_SYN_SENT) {
        break;
      }
      std::this_thread::yield();
    }
    EXPECT_EQ(info.tcpi_state, TCP_SYN_SENT);
    handle.CloseSocket();
    connecting.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, 10009);
  }
}

// Only four dot-separated parts made solely of decimal digits are accepted, each with a value of 0
// to 255. Signs, spaces, hex, empty parts and a trailing dot are refused. Leading zeros do not
// change the value: 0256 is 256 and refused, while 00000000255 is 255 and accepted.
TEST(Stack, IPv4LiteralsAreFourDecimalBytes) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"10.1.2.3", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      {"1.2.3.", false},
      {"a.b.c.d", false},
      {"1..2.3", false},
      {"-1.2.3.4", false},
      {" 1.2.3.4", false},
      {"1.2.3.0x1", false},
      {"", false},
      {"localhost", false},
      {"1234.1.1.1", false},
      // Each part is a decimal integer, however many leading zeros it is written with.
      {"0127.0.0.001", true},
      {"00000000255.0.0.1", true},
      {"0256.0.0.1", false},
      {"+1.2.3.4", false},
  };
  for (const auto& [text, literal] : cases)
    EXPECT_EQ(TIdStack::IsIPv4Literal(text), literal) << text;
  TIdTCPClient keepsTheStack;
  // A name is resolved case-insensitively to loopback, while a literal comes back exactly as
  // written, leading zeros included, without being normalised.
  EXPECT_EQ(GStack().ResolveHostAddress("LOCALHOST"), "127.0.0.1");
  EXPECT_EQ(GStack().ResolveHostAddress("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(GStack().ResolveHostAddress("0127.0.0.001"), "0127.0.0.001");
}

// The message is always "Socket Error # ", the code, CR LF and then the text. Codes with no text
// (10093 and 0 here) keep the prefix with nothing after it. Texts are compared exactly, including
// the trailing space for 10035 and the missing full stop for 10066.
TEST(Stack, ErrorTextsAndMessagesFollowTheWindowsSocketsTable) {
  const std::vector<std::pair<int, std::string>> cases = {
      {10004, "Interrupted system call."},
      {10035, "Operation would block. "},
      {10053, "Software caused connection abort."},
      {10060, "Connection timed out."},
      {10066, "Directory not empty"},
      {11001, "Host not found."},
      {10093, ""},
      {0, ""},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(TIdStack::SocketErrorText(code), text) << code;
    EXPECT_EQ(TIdStack::SocketErrorMessage(code),
              "Socket Error # " + std::to_string(code) + "\r\n" + text);
  }
}

// Each errno maps to a fixed Windows Sockets number. EPIPE and ESHUTDOWN both give 10058, so a
// write error of 10058 can come from either.
TEST(Stack, SystemErrorsMapOntoWindowsSocketsNumbers) {
  const std::vector<std::pair<int, int>> cases = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},   {ECONNRESET, 10054}, {ECONNABORTED, 10053},
      {EPIPE, 10058},        {ESHUTDOWN, 10058},   {EADDRINUSE, 10048}, {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},  {EBADF, 10009},       {ENOTSOCK, 10038},   {EINTR, 10004},
      {EAGAIN, 10035},       {EINPROGRESS, 10036},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(SocketErrorFromErrno(error), code) << error;
}

// The results 0 and 5 return false without raising, whatever the tolerated list holds. For -1, an
// error in the list returns true and is recorded. Any other error raises EIdSocketError with its
// code and is still recorded in LastSocketError.
TEST(Stack, CheckSocketResultRaisesUnlessTheErrorIsTolerated) {
  TIdTCPClient keepsTheStack;
  TIdStack& stack = GStack();
  EXPECT_FALSE(stack.CheckSocketResult(0));
  EXPECT_FALSE(stack.CheckSocketResult(5, {10054}));
  SetPlatformLastSocketError(10054);
  EXPECT_TRUE(stack.CheckSocketResult(-1, {10058, 10054}));
  EXPECT_EQ(stack.LastSocketError(), 10054);
  SetPlatformLastSocketError(10061);
  try {
    stack.CheckSocketResult(-1, {10054});
    FAIL() << "no error";
  } catch (const EIdSocketError& error) {
    EXPECT_EQ(error.ErrorCode(), 10061);
  }
  EXPECT_EQ(stack.LastSocketError(), 10061);
}

TEST(Stack, LivesWhileANetworkComponentLives) {
  const int before = TIdComponent::StackUserCount();
  {
    TIdTCPClient client;
    TIdIOHandlerSocket handler;
    // One client plus one handler add three users. The shared stack is freed only when the count
    // returns to zero, which is why the null check applies only when the starting count was zero.
    EXPECT_EQ(TIdComponent::StackUserCount(), before + 3);  // the handler holds proxy settings
    EXPECT_NE(TIdComponent::SharedStack(), nullptr);
  }
  EXPECT_EQ(TIdComponent::StackUserCount(), before);
  if (before == 0) {
    EXPECT_EQ(TIdComponent::SharedStack(), nullptr);
  }
  TIdComponent component;
  // A bare TIdComponent is enough to query LocalHostName, which must not be empty.
  EXPECT_FALSE(component.LocalHostName().empty());
}

// Each status has a fixed text filled with its argument. In a resolving text a %s stays literal, a
// number is written in decimal, hsStatusText passes its text through (empty when none is given),
// and hsDisconnected ignores its argument.
TEST(Events, StatusTextsAreFilledWithTheirArgumentsAsText) {
  TIdComponent component;
  std::vector<std::string> texts;
  component.ReportStatus(hsConnected);  // no handler: nothing happens
  component.SetOnStatus([&](TComponent* sender, TIdStatus, const std::string& text) {
    EXPECT_EQ(sender, &component);
    texts.push_back(text);
  });
  component.ReportStatus(hsResolving, "mail.%s.tw");
  component.ReportStatus(hsStatusText, "Encoding text");
  component.ReportStatus(hsStatusText);
  component.ReportStatus(hsConnecting, 42);
  component.ReportStatus(hsDisconnected, "ignored");
  EXPECT_EQ(texts, (std::vector<std::string>{"Resolving hostname mail.%s.tw.", "Encoding text", "",
                                             "Connecting to 42.", "Disconnected."}));
}

// Work phases nest: only the outermost StartWork fires OnWorkBegin with its maximum, inner starts
// and finishes fire nothing, and the counts reported by ReportWork accumulate within the phase.
TEST(Events, NestedWorkPhasesGiveOneBeginAndOneEnd) {
  TIdComponent component;
  std::vector<std::string> log;
  component.SetOnWorkBegin([&](TComponent*, TWorkMode mode, int64_t max) {
    log.push_back(Format("begin %d %lld", mode, static_cast<long long>(max)));
  });
  component.SetOnWork([&](TComponent*, TWorkMode mode, int64_t count) {
    log.push_back(Format("work %d %lld", mode, static_cast<long long>(count)));
  });
  component.SetOnWorkEnd(
      [&](TComponent*, TWorkMode mode) { log.push_back(Format("end %d", mode)); });
  component.ReportWork(wmWrite, 5);      // outside any phase: nothing
  // 3 << 30 is 3221225472, beyond the signed 32-bit range, so the begin entry shows the maximum is
  // carried as 64-bit.
  const int64_t big = int64_t{3} << 30;  // a 3 GiB attachment
  component.StartWork(wmWrite, big);
  component.StartWork(wmWrite, 10);
  component.ReportWork(wmWrite, big - 1);
  // There is no read phase open, so this report is dropped. The next write report adds 1 to big -
  // 1, giving 3221225472.
  component.ReportWork(wmRead, 1);
  component.FinishWork(wmWrite);
  component.ReportWork(wmWrite, 1);
  component.FinishWork(wmWrite);
  component.FinishWork(wmWrite);  // unbalanced: ignored
  EXPECT_EQ(component.WorkLevel(wmWrite), 0);
  EXPECT_EQ(component.WorkCount(wmWrite), big);
  EXPECT_EQ(log, (std::vector<std::string>{"begin 1 3221225472", "work 1 3221225471",
                                           "work 1 3221225472", "end 1"}));
}

}  // namespace
