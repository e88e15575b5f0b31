// The buffered line connection over real loopback sockets against scripted peers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/IdTCPClient.h"
#include "platform/StringList.h"
#include "support/ExceptionMatchers.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpServer.h"

namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Property;
using ::testing::StrEq;
using ::testing::Throws;
using ::testing::ThrowsMessage;

// --- the input buffer ---

TEST(InputBuffer, TakeAndDropRefuseMoreThanHeldAndKeepTheBytes) {
  // Both buffer kinds go through a TIdSimpleBuffer reference, so the managed buffer must behave
  // the same wherever taking and dropping are concerned.
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "managed" : "simple");
    TIdManagedBuffer managedBuffer;
    TIdSimpleBuffer simpleBuffer;
    TIdSimpleBuffer& buffer = managed ? managedBuffer : simpleBuffer;
    int64_t removed = 0;
    buffer.SetOnBytesRemoved([&](TIdSimpleBuffer*, int64_t count) { removed += count; });
    buffer.Write("abcdef", 6);

    // Asking for 7 of 6 bytes raises EIdNotEnoughDataInBuffer, must keep all six bytes, and must
    // not fire the removed callback.
    EXPECT_THROW(buffer.DropBytes(7), EIdNotEnoughDataInBuffer);
    EXPECT_THROW(buffer.TakeBytes(7), EIdNotEnoughDataInBuffer);
    EXPECT_EQ(buffer.Size(), 6);
    EXPECT_EQ(removed, 0);

    // The callback counts both taking and dropping: 2 + 1 + 3 gives 6.
    EXPECT_EQ(buffer.TakeBytes(2), "ab");
    buffer.DropBytes(1);
    EXPECT_EQ(std::string(buffer.Memory(), buffer.Size()), "def");
    EXPECT_EQ(buffer.TakeBytes(3), "def");
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(removed, 6);
  }
}

// 5000 records of ten bytes make 50000 bytes. After taking 4000 records, the untaken bytes start
// at byte 40000 of the original, and the consumed count must stay below the threshold the whole
// time.
TEST(InputBuffer, PacksAfterThresholdAndKeepsTheUntakenBytesInOrder) {
  TIdManagedBuffer buffer;
  std::string all;
  for (int i = 0; i < 5000; ++i) all += Format("%09d\n", i);
  buffer.Append(all.data(), static_cast<int64_t>(all.size()));
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(buffer.TakeBytes(10), Format("%09d\n", i));
    // Taking moves nothing until the threshold; then the consumed prefix is gone.
    ASSERT_LT(buffer.ConsumedCount(), buffer.PackThreshold());
  }
  // New bytes go to the end even after a pack.
  buffer.Append("tail", 4);
  // Memory and Size show only the untaken bytes, so the view starts at record 4000 and ends with
  // the appended tail.
  std::string rest(buffer.Memory(), static_cast<size_t>(buffer.Size()));
  EXPECT_EQ(rest, all.substr(40000) + "tail");
  // A seek from the beginning is relative to the untaken bytes.
  buffer.Seek(2, soBeginning);
  char two[2];
  // Read returns the number of bytes read: two, taken from byte 40002 of the original.
  EXPECT_EQ(buffer.Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), all.substr(40002, 2));
}

// --- reading lines ---

struct LineCase {
  const char* name;
  std::string sent;
  std::vector<std::string> lines;
};

// Each case arrives as one block. After the expected lines are read, the input buffer must be
// empty, so no terminator byte is left behind.
TEST(ReadTextLine, SplitsAtLFAndDropsOnlyACRJustBeforeIt) {
  const std::vector<LineCase> cases = {
      {"CR LF", "250 OK\r\n", {"250 OK"}},
      {"LF alone", "250 OK\n", {"250 OK"}},
      {"inner CR stays", "a\rb\r\n", {"a\rb"}},
      {"only the last CR goes", "x\r\r\n", {"x\r"}},
      {"empty lines", "\r\n\n", {"", ""}},
      {"NUL byte kept", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
      {"several in one block", "one\r\ntwo\nthree\r\n", {"one", "two", "three"}},
      {"high bytes untouched", "\xA4\xA4\xA4\xE5\r\n", {"\xA4\xA4\xA4\xE5"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Send(c.sent);
    TIdTCPClient client;
    OpenOn(client, peer);
    for (const std::string& expected : c.lines) EXPECT_EQ(client.ReadTextLine(), expected);
    EXPECT_EQ(client.InputBuffer().Size(), 0);
  }
}

// FillReadBuffer returns the bytes gained by one fill: 2 for "ab", then 2 for "c\r". The CR stays
// buffered until its LF arrives, and is then dropped from "abc".
TEST(ReadTextLine, JoinsALineThatArrivesInSeveralReceives) {
  ScriptedPeer peer;
  peer.Send("ab").WaitCue().Send("c\r").WaitCue().Send("\nnext\r\n");
  TIdTCPClient client;
  OpenOn(client, peer);
  EXPECT_EQ(client.FillReadBuffer(), 2);
  peer.Cue();
  EXPECT_EQ(client.FillReadBuffer(), 2);
  peer.Cue();
  EXPECT_EQ(client.ReadTextLine(), "abc");
  EXPECT_EQ(client.ReadTextLine(), "next");
}

// Inside a read phase, each line taken reports the running total of bytes taken, terminators
// included: "one\r\n" gives 5, "two\n" 9, "three\r\n" 16.
TEST(ReadTextLine, EveryLineTakenInsideAWorkPhaseReportsItsBytes) {
  ScriptedPeer peer;
  peer.Send("one\r\ntw").WaitCue().Send("o\nthree\r\nfour\n");
  TIdTCPClient client;
  std::vector<int64_t> counts;
  client.SetOnWork([&](TComponent*, TWorkMode mode, int64_t count) {
    if (mode == wmRead) counts.push_back(count);
  });
  OpenOn(client, peer);
  client.StartWork(wmRead, 0);
  EXPECT_EQ(client.FillReadBuffer(), 7);
  EXPECT_EQ(client.ReadTextLine(), "one");  // already buffered
  peer.Cue();
  std::string line;
  client.ReadTextLine(line);  // waits for the rest of the line
  EXPECT_EQ(line, "two");
  client.ReadTextLine(line);
  EXPECT_EQ(line, "three");
  EXPECT_EQ(counts, (std::vector<int64_t>{5, 9, 16}));

  // A listener set on the input buffer takes the place of the connection's own report.
  int64_t removed = 0;
  client.InputBuffer().SetOnBytesRemoved(
      [&](TIdSimpleBuffer*, int64_t count) { removed += count; });
  EXPECT_EQ(client.ReadTextLine(), "four");
  // "four\n" is 5 bytes, all reported to the buffer's listener, and counts stays at three entries.
  EXPECT_EQ(removed, 5);
  EXPECT_EQ(counts.size(), 3u);
  client.FinishWork(wmRead);
}

struct MaxLineCase {
  const char* name;
  int limit;
  TIdMaxLineAction action;
  int length;
  const char* ending;
  std::vector<int> readLengths;  // lengths of the lines read; empty: over-long raised
};

// The CR counts toward the limit and a line may reach it exactly. A CR LF line of 16384 characters
// is 16385 and over the limit, while an LF-only line of 16384 fits. With maSplit, 20000 characters
// come back as 16384 and then 3616.
TEST(ReadTextLine, MaxLineLengthCountsTheCRAndSplitsOrRaises) {
  const std::vector<MaxLineCase> cases = {
      {"CR LF one below the limit", 16384, maException, 16383, "\r\n", {16383}},
      {"CR LF at the limit", 16384, maException, 16384, "\r\n", {}},
      {"LF alone at the limit", 16384, maException, 16384, "\n", {16384}},
      {"LF alone over the limit", 16384, maException, 16385, "\n", {}},
      {"no limit", 0, maException, 100000, "\r\n", {100000}},
      {"split", 16384, maSplit, 16384 + 3616, "\r\n", {16384, 3616}},
  };
  for (const MaxLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    for (int i = 0; i < c.length; ++i) line += static_cast<char>('a' + i % 26);
    ScriptedPeer peer;
    peer.Send(line + c.ending + "after\r\n");
    TIdTCPClient client;
    EXPECT_EQ(client.MaxLineLength(), 16384);
    EXPECT_EQ(client.MaxLineAction(), maException);
    client.SetMaxLineLength(c.limit);
    client.SetMaxLineAction(c.action);
    OpenOn(client, peer);
    if (c.readLengths.empty()) {
      EXPECT_THROW(client.ReadTextLine(), EIdReadLnMaxLineLengthExceeded);
      // Nothing was taken: without the limit the whole line still reads.
      client.SetMaxLineLength(0);
      EXPECT_EQ(client.ReadTextLine(), line);
    } else {
      size_t offset = 0;
      for (int length : c.readLengths) {
        EXPECT_EQ(client.ReadTextLine(), line.substr(offset, static_cast<size_t>(length)));
        offset += static_cast<size_t>(length);
      }
    }
    // Every case ends by reading "after", so a split or a refused line must leave reading aligned
    // on the next terminator.
    EXPECT_EQ(client.ReadTextLine(), "after");
  }
}

// Each line is 12 bytes, 240000 in all, far more than one 32768-byte receive, so many lines cross
// receive boundaries.
TEST(ReadTextLine, ThousandsOfShortLinesReadBackUnchanged) {
  std::string all;
  for (int i = 0; i < 20000; ++i) all += Format("line %05d\r\n", i);
  ScriptedPeer peer;
  peer.Send(all).Close();
  TIdTCPClient client;
  OpenOn(client, peer);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(client.ReadTextLine(), Format("line %05d", i));
}

// A close before any LF makes ReadTextLine return an empty line once and fire OnDisconnected,
// keeping the three bytes. The next read raises, and the event does not fire again.
TEST(ReadTextLine, PartialLineBeforeThePeerClosesGivesAnEmptyLineOnce) {
  ScriptedPeer peer;
  peer.Send("abc").Close();
  TIdTCPClient client;
  int disconnected = 0;
  client.SetOnDisconnected([&](TComponent* sender) {
    EXPECT_EQ(sender, &client);
    ++disconnected;
  });
  OpenOn(client, peer);
  EXPECT_EQ(client.ReadTextLine(), "");
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(client.InputBuffer().Size(), 3);  // the partial line is kept
  EXPECT_THROW(client.ReadTextLine(), EIdConnClosedGracefully);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(disconnected, 1);
}

TEST(ReadTextLine, CompleteLineBeforeTheCloseIsReadThenTheCloseRaises) {
  ScriptedPeer peer;
  peer.Send("221 bye\r\n").Close();
  TIdTCPClient client;
  OpenOn(client, peer);
  // Joining first makes sure the close has happened, so the buffered complete line must still come
  // out before the graceful-close error.
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(client.ReadTextLine(), "221 bye");
  EXPECT_THROW(client.ReadTextLine(), EIdConnClosedGracefully);
  EXPECT_THROW(client.ReadBytesExact(1), EIdConnClosedGracefully);
}

// The peer resets after reading QUIT, and the next read must raise EIdSocketError 10054 with the
// full message.
TEST(ReadTextLine, ResetByPeerRaisesTheSocketError) {
  ScriptedPeer peer;
  peer.ExpectLine().Reset();
  TIdTCPClient client;
  OpenOn(client, peer);
  client.WriteTextLine("QUIT");
  ASSERT_TRUE(peer.Join());
  EXPECT_THAT(
      [&] { client.ReadTextLine(); },
      Throws<EIdSocketError>(AllOf(
          ErrorCodeIs(10054), MessageIs("Socket Error # 10054\r\nConnection reset by peer."))));
}

TEST(ReadTextLine, TimeoutRaisesAndLaterBytesAreStillRead) {
  ScriptedPeer peer;
  peer.Send("par").WaitCue().Send("tial\r\n");
  TIdTCPClient client;
  EXPECT_EQ(client.ReadTimeout(), 0);
  OpenOn(client, peer);
  // The partial line is in before the limit is set: from then on the peer is silent until cued.
  EXPECT_EQ(client.FillReadBuffer(), 3);
  // A 50 ms limit on an incomplete line raises EIdReadTimeout but leaves the connection open and
  // the three buffered bytes in place.
  client.SetReadTimeout(50);
  EXPECT_THROW(client.ReadTextLine(), EIdReadTimeout);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.InputBuffer().Size(), 3);
  peer.Cue();
  client.SetReadTimeout(0);  // no limit
  EXPECT_EQ(client.ReadTextLine(), "partial");
}

TEST(ReadTextLine, ASCIIFilterClearsTheTopBit) {
  ScriptedPeer peer;
  peer.Send("\xE9\x41\r\n");
  TIdTCPClient client;
  client.SetASCIIFilter(true);
  OpenOn(client, peer);
  // The filter clears the top bit of each byte: 0xE9 becomes 0x69, and 0x41 already has it clear.
  EXPECT_EQ(client.ReadTextLine(), "\x69\x41");
}

TEST(Reading, ReadBytesExactWaitsForEveryByte) {
  ScriptedPeer peer;
  peer.Send(std::string("\x00\x01", 2)).WaitCue().Send("\x02\x03rest");
  TIdTCPClient client;
  client.SetReadTimeout(5000);
  OpenOn(client, peer);
  EXPECT_EQ(client.FillReadBuffer(), 2);
  peer.Cue();
  // Two bytes are buffered, so ReadBytesExact(4) must wait for the next two. A count of 0 returns
  // empty at once.
  EXPECT_EQ(client.ReadBytesExact(4), std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ(client.ReadBytesExact(0), "");
  EXPECT_EQ(client.ReadBytesExact(4), "rest");
}

TEST(Reading, ReadAllGathersEverythingUntilTheCloseAndReportsWork) {
  std::string data;
  // i * 7 cast to char cycles through all 256 byte values, NUL, CR and LF included, so ReadAll
  // must not treat any of them as special.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
  ScriptedPeer peer;
  peer.Send(data).Close();
  TIdTCPClient client;
  int begins = 0;
  int ends = 0;
  int64_t lastCount = 0;
  client.SetOnWorkBegin([&](TComponent*, TWorkMode mode, int64_t) { begins += mode == wmRead; });
  client.SetOnWork([&](TComponent*, TWorkMode mode, int64_t count) {
    if (mode == wmRead) lastCount = count;
  });
  client.SetOnWorkEnd([&](TComponent*, TWorkMode mode) { ends += mode == wmRead; });
  OpenOn(client, peer);
  // ReadAll runs its own read phase, which begins and ends once, reports 100000 as the last count
  // and leaves the client closed.
  EXPECT_EQ(client.ReadAll(), data);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(lastCount, 100000);
  EXPECT_FALSE(client.IsConnected());
}

TEST(Reading, ReadAvailableAndReadsOnAClosedConnection) {
  TIdTCPClient never;
  // A never-opened client returns empty from ReadAvailable and 0 from FillReadBuffer(false), but
  // raises from ReadTextLine.
  EXPECT_EQ(never.ReadAvailable(), "");
  EXPECT_THROW(never.ReadTextLine(), EIdNotConnected);
  EXPECT_EQ(never.FillReadBuffer(false), 0);

  ScriptedPeer peer;
  peer.Send("hello");
  TIdTCPClient client;
  OpenOn(client, peer);
  EXPECT_EQ(client.ReadAvailable(), "hello");
  client.CloseConnection();
  EXPECT_THROW(client.ReadTextLine(), EIdNotConnected);
}

// --- writing ---

TEST(Writing, BytesOnTheWireAreExactlyWhatWasWritten) {
  ScriptedPeer peer;
  peer.ReadUntilClosed();
  TIdTCPClient client;
  OpenOn(client, peer);
  // Empty text sends nothing, WriteTextLine adds CR LF, and ".b" goes out unchanged. The true form
  // of WriteTextLines puts a four-byte big-endian count of 2 in front.
  client.WriteText("");
  client.WriteTextLine("");
  client.WriteText("raw");
  client.WriteTextLine("EHLO \xA4\xA4");
  client.WriteTextLines(TStringList{"a", ".b"});
  client.WriteTextLines(TStringList{"x", "y"}, true);
  // The true form must send 01 02 03 04 in that order, and the false form the host's own byte
  // order.
  client.WriteInt32(0x01020304, true);
  client.WriteInt32(0x01020304, false);
  client.WriteBytes("\0z", 2);
  client.CloseConnection();
  ASSERT_TRUE(peer.Join());
  // own holds the same value in host memory, so its four bytes are what the false form must send
  // on any byte order.
  uint32_t own = 0x01020304;
  std::string expected = "\r\nrawEHLO \xA4\xA4\r\na\r\n.b\r\n";
  expected += std::string("\0\0\0\2", 4) + "x\r\ny\r\n";
  expected += std::string("\1\2\3\4", 4);
  expected += std::string(reinterpret_cast<const char*>(&own), 4);
  expected += std::string("\0z", 2);
  EXPECT_EQ(peer.Received(), expected);
}

TEST(Writing, WritesOnAConnectionThatIsNotOpenRaiseNotConnected) {
  TIdTCPClient never;
  EXPECT_THROW(never.WriteTextLine("NOOP"), EIdNotConnected);

  ScriptedPeer peer;
  TIdTCPClient client;
  OpenOn(client, peer);
  client.CloseConnection();
  EXPECT_THROW(client.WriteBytes("x", 1), EIdNotConnected);
  EXPECT_THROW(client.WriteTextLine("NOOP"), EIdNotConnected);
  // Failed writes on a client that is not open must put nothing on the wire.
  EXPECT_EQ(peer.Received(), "");
}

TEST(Writing, WriteToAPeerThatResetRaisesAndClosesTheTransport) {
  ScriptedPeer peer;
  peer.WaitCue().Reset();
  TIdTCPClient client;
  OpenOn(client, peer);
  // The reset comes only once the connection is open, so that it is the writes that meet it.
  peer.Cue();
  ASSERT_TRUE(peer.Join());
  // Up to 64 one-MiB writes give the reset time to be seen. The code is 10054 or 10058, the
  // numbers that ECONNRESET and EPIPE map to, and the client must end closed.
  const std::string block(1 << 20, 'x');
  // The first write may still be taken by the system; a later one meets the reset.
  EXPECT_THAT(
      [&] {
        for (int i = 0; i < 64; ++i) client.WriteText(block);
      },
      Throws<EIdSocketError>(
          Property("ErrorCode", &EIdSocketError::ErrorCode, AnyOf(10054, 10058))));
  EXPECT_FALSE(client.IsConnected());
}

TEST(Writing, PeerThatResetsRightAfterAcceptingFailsTheOpenOrTheWrite) {
  // The reset may overtake the end of the connect (the open fails: the reset itself, or the
  // peer's address can no longer be read back) or come after it (a write meets it). Either way
  // the failure is a socket error and the client ends closed.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ScriptedPeer peer;
    peer.Reset();
    TIdTCPClient client;
    bool opened = false;
    try {
      OpenOn(client, peer);
      opened = true;
      ASSERT_TRUE(peer.Join());
      for (int i = 0; i < 64; ++i) client.WriteText(std::string(1 << 20, 'x'));
      FAIL() << "no error";
    } catch (const EIdSocketError& error) {
      // The accepted codes depend on how far the round got: 10054 or 10058 for a write, 10054 or
      // 10057 for the open.
      const std::vector<int> expected =
          opened ? std::vector<int>{10054, 10058} : std::vector<int>{10054, 10057};
      EXPECT_NE(std::find(expected.begin(), expected.end(), error.ErrorCode()), expected.end())
          << (opened ? "write: " : "open: ") << error.ErrorCode();
    }
    EXPECT_FALSE(client.IsConnected());
  }
}

// A source that claims more bytes than it has, delivering at most `piece` bytes per read.
class ShortStream : public TStream {
 public:
  // Size reports the claimed count, while Read stops at the real data, so callers see short reads
  // and then 0 before reaching Size.
  ShortStream(std::string data, int64_t claimed, int64_t piece)
      : data_(std::move(data)), claimed_(claimed), piece_(piece) {}
  int64_t Read(void* buffer, int64_t count) override {
    // n is the smallest of the request, the piece and the bytes left. With 1000 bytes and a piece
    // of 7, a 64-byte request yields 7.
    const int64_t n = std::min({count, piece_, static_cast<int64_t>(data_.size()) - position_});
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // soEnd is measured from the claimed size, not from data_, so position can pass the real data,
    // and Read then returns 0.
    position_ = origin == soBeginning ? offset
                : origin == soCurrent ? position_ + offset
                                      : claimed_ + offset;
    return position_;
  }
  int64_t Size() override { return claimed_; }

 private:
  std::string data_;
  int64_t claimed_;
  int64_t piece_;
  int64_t position_ = 0;
};

TEST(Writing, PeerThatStopsReadingEndsTheWriteAtTheWriteTimeoutAndDropsTheConnection) {
  ScriptedPeer peer;
  peer.WaitCue().DiscardUntilClosed();
  TIdTCPClient client;
  OpenOn(client, peer);
  client.SetWriteTimeout(100);
  const std::string block(1 << 20, 'x');
  // The system takes some megabytes into its buffers; then no room comes for 100 ms.
  EXPECT_THAT(
      [&] {
        // The peer reads nothing until cued, so once the system's buffers fill, the next wait for
        // room lasts the full 100 ms and raises. The cue afterwards lets the peer drain and
        // finish.
        for (int i = 0; i < 256; ++i) client.WriteText(block);
      },
      ThrowsMessage<EIdWriteTimeout>(StrEq("Write Timeout")));
  EXPECT_FALSE(client.IsConnected());
  peer.Cue();
  ASSERT_TRUE(peer.Join());
}

TEST(Writing, WriteTimeoutBoundsEachWaitForRoomNotTheWholeWrite) {
  // A peer that keeps reading makes room again and again: 32 MiB go through a 2-second limit on
  // each wait however long the whole write takes.
  ScriptedPeer peer;
  peer.DiscardUntilClosed();
  TIdTCPClient client;
  OpenOn(client, peer);
  client.SetWriteTimeout(2000);
  const std::string block(1 << 20, 'y');
  for (int i = 0; i < 32; ++i) client.WriteText(block);
  client.CloseConnection();
  ASSERT_TRUE(peer.Join());
}

TEST(Writing, StreamDataGoesOutInChunksAndTakesShortReadsInItsStride) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i);
  ScriptedPeer peer;
  peer.ReadUntilClosed();
  TIdTCPClient client;
  // A 64-byte send buffer with 7-byte reads means many short pieces, and all 1000 bytes must still
  // arrive in order.
  client.SetSendBufferSize(64);
  std::vector<int64_t> counts;
  int64_t maximum = -1;
  client.SetOnWorkBegin([&](TComponent*, TWorkMode mode, int64_t max) {
    if (mode == wmWrite) maximum = max;
  });
  client.SetOnWork([&](TComponent*, TWorkMode mode, int64_t count) {
    if (mode == wmWrite) counts.push_back(count);
  });
  OpenOn(client, peer);
  ShortStream stream(data, 1000, 7);
  client.WriteStreamData(stream);
  // From a position, a count, with the size in front.
  TMemoryStream memory;
  memory.Write("0123456789", 10);
  memory.SetPosition(3);
  client.WriteStreamData(memory, false, true, 4);
  client.CloseConnection();
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(peer.Received(), data + std::string("\0\0\0\4", 4) + "3456");
  EXPECT_EQ(maximum, 4);  // the last phase announced its total
  ASSERT_FALSE(counts.empty());
  // The second write's phase announces 4 as its maximum, and its last count reaches 4.
  EXPECT_EQ(counts.back(), 4);
}

TEST(Writing, StreamThatStopsBeforeItsEndRaisesNoDataToReadAfterTheChunksBefore) {
  ScriptedPeer peer;
  peer.ReadUntilClosed();
  TIdTCPClient client;
  client.SetSendBufferSize(16);
  OpenOn(client, peer);
  ShortStream stream(std::string(40, 'd'), 100, 1000);
  int ends = 0;
  client.SetOnWorkEnd([&](TComponent*, TWorkMode mode) { ends += mode == wmWrite; });
  // The stream claims 100 bytes but holds 40. With a 16-byte buffer, all 40 go out before a read
  // returns 0, which raises EIdNoDataToRead.
  EXPECT_THROW(client.WriteStreamData(stream), EIdNoDataToRead);
  EXPECT_EQ(ends, 1);  // the phase ends also on failure
  EXPECT_EQ(client.WorkLevel(wmWrite), 0);
  client.CloseConnection();
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(peer.Received(), std::string(40, 'd'));
}

TEST(Writing, FileDataSendsTheWholeFileOrRaisesFileNotFound) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i % 251);
  const std::string path = dir.WriteFile("attach.bin", content);

  ScriptedPeer peer;
  peer.ReadUntilClosed();
  TIdTCPClient client;
  OpenOn(client, peer);
  // A missing file raises EIdFileNotFound with its name in quotes, and a folder path raises the
  // same. A real file returns its byte count, 200000, and arrives unchanged.
  EXPECT_THAT([&] { client.WriteFileData("x.txt", true); },
              ThrowsMessage<EIdFileNotFound>(StrEq("File \"x.txt\" not found")));
  EXPECT_THROW(client.WriteFileData(dir.Path(), false), EIdFileNotFound);  // a folder
  EXPECT_EQ(client.WriteFileData(path, true), 200000);
  client.CloseConnection();
  ASSERT_TRUE(peer.Join());
  EXPECT_EQ(peer.Received(), content);
}

// Both sizes default to 32768. Values of 0 and -1 raise EIdException and leave the size as it was,
// while 1 is accepted.
TEST(Settings, BufferSizesRefuseValuesBelowOne) {
  TIdTCPClient client;
  EXPECT_EQ(client.RecvBufferSize(), 32768);
  EXPECT_EQ(client.SendBufferSize(), 32768);
  for (int bad : {0, -1}) {
    EXPECT_THROW(client.SetRecvBufferSize(bad), EIdException);
    EXPECT_THROW(client.SetSendBufferSize(bad), EIdException);
  }
  EXPECT_EQ(client.RecvBufferSize(), 32768);
  client.SetRecvBufferSize(1);
  EXPECT_EQ(client.RecvBufferSize(), 1);
}

TEST(Reading, OneByteReceivesStillGiveWholeLines) {
  ScriptedPeer peer;
  peer.Send("220 \xA4\xA4\xA4\xE5 ready\r\n250 ok\n");
  TIdTCPClient client;
  // A one-byte receive buffer means each fill holds one byte, yet the lines must come back whole.
  client.SetRecvBufferSize(1);
  OpenOn(client, peer);
  EXPECT_EQ(client.ReadTextLine(), "220 \xA4\xA4\xA4\xE5 ready");
  std::string reused = "a longer stale line";  // replaced, not appended to
  client.ReadTextLine(reused);
  EXPECT_EQ(reused, "250 ok");
}

}  // namespace

namespace {

// Upper-cases what is sent, marks each received block, and logs the connect and disconnect.
class MarkingIntercept : public TIdConnectionIntercept {
 public:
  void Connect(TComponent* connection) override {
    // The log shows "connect" only when a non-null connection is passed, so it also checks the
    // argument.
    log.emplace_back(connection != nullptr ? "connect" : "?");
  }
  void Disconnect() override { log.emplace_back("disconnect"); }
  void Send(TStream& buffer) override {
    // The outgoing block must be a TMemoryStream for the cast. It is upper-cased in place, so the
    // peer must see HELO.
    auto& memory = dynamic_cast<TMemoryStream&>(buffer);
    for (int64_t i = 0; i < memory.Size(); ++i)
      memory.Memory()[i] = static_cast<char>(std::toupper(memory.Memory()[i]));
  }
  void Receive(TStream& buffer) override {
    // A "!" is appended to each received block, so after "ok" is taken the mark stays in the input
    // buffer.
    buffer.Seek(0, soEnd);
    buffer.Write("!", 1);
  }
  std::vector<std::string> log;
};

TEST(Intercept, SeesBothDirectionsAndTheLifeOfTheConnection) {
  ScriptedPeer peer;
  peer.ExpectLine().Send("ok\n");
  TIdTCPClient client;
  MarkingIntercept intercept;
  client.SetIntercept(&intercept);
  OpenOn(client, peer);
  client.WriteTextLine("helo");
  EXPECT_EQ(client.ReadTextLine(), "ok");
  EXPECT_EQ(client.InputBuffer().Size(), 1);  // the mark after the block's LF
  client.CloseConnection();
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"HELO"});
  // Connect and disconnect are each logged once, in that order.
  EXPECT_EQ(intercept.log, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST(Intercept, DestroyedInterceptIsForgotten) {
  TIdTCPClient client;
  {
    MarkingIntercept intercept;
    client.SetIntercept(&intercept);
    EXPECT_EQ(client.Intercept(), &intercept);
  }
  // Destroying the intercept clears the client's pointer, and the client then reads without one.
  EXPECT_EQ(client.Intercept(), nullptr);
  ScriptedPeer peer;
  peer.Send("220 plain\r\n");
  OpenOn(client, peer);
  EXPECT_EQ(client.ReadTextLine(), "220 plain");
}

}  // namespace
