// What hongyan-send keeps: a message that fails for now waits in the outbox and a flush delivers
// its very bytes to the real aiosmtpd server; a refusal is never queued and a refusal on flush
// moves the message to failed/; sent copies are the bytes the server received; every attempt
// leaves one line in the send log. Every data folder of the child is under the test's own folder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ScriptedPeer.h"
#include "support/SmtpServer.h"

namespace {

using ::testing::HasSubstr;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Every CR LF of `text` as LF: the received message as the store keeps it.
std::string WithLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// A loopback port nobody listens on: bound and closed again, so that a connect is refused.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The value of a header field in a stored message, empty when it has none.
std::string Field(const std::string& message, const std::string& name) {
  const size_t at = message.find("\n" + name + ": ");
  if (at == std::string::npos) return std::string();
  const size_t start = at + name.size() + 3;
  return message.substr(start, message.find('\n', start) - start);
}

const char kMessage[] =
    "From: Mei Lin <mei@example.com>\n"
    "To: bo@example.com\n"
    "Bcc: hidden@example.com\n"
    "Subject: report\n"
    "Message-ID: <report-1@example.com>\n"
    "\n"
    "first line\n"
    ".a line that begins with a full stop\n"
    "..two of them\n";

// kMessage as it travels: the Bcc field taken out.
const char kTravelled[] =
    "From: Mei Lin <mei@example.com>\n"
    "To: bo@example.com\n"
    "Subject: report\n"
    "Message-ID: <report-1@example.com>\n"
    "\n"
    "first line\n"
    ".a line that begins with a full stop\n"
    "..two of them\n";

class OutboxTest : public ::testing::Test {
 protected:
  // hongyan-send with `args` after the server options, its XDG folders under the test's folder.
  RunResult Send(int port, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "XDG_DATA_HOME=" + dir_.Path() + "/data",
                                     "XDG_STATE_HOME=" + dir_.Path() + "/state",
                                     "XDG_CONFIG_HOME=" + dir_.Path() + "/config",
                                     std::string(HONGYAN_BINARY_DIR) + "/hongyan-send",
                                     "--settings",
                                     settings_,
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(port),
                                     "--timeout",
                                     "20000"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult run;
    run.status = RunProcess(argv, input, run.out, run.err);
    return run;
  }

  std::string Store() const { return dir_.Path() + "/data/hongyan"; }

  // The files of a folder under the store, sorted by name.
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> files;
    const std::filesystem::path path = Store() + "/" + folder;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The lines of the send log.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string log = ReadWholeFile(dir_.Path() + "/state/hongyan/hongyan.log");
    size_t start = 0;
    while (start < log.size()) {
      const size_t end = log.find('\n', start);
      lines.push_back(log.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  TempDir dir_;
  const std::string settings_ = dir_.WriteFile("hongyan.ini", "[Connection]\n");
};

// The issue's case: offline, the message waits; online, a flush delivers it byte for byte.
TEST_F(OutboxTest, AMessageQueuedWhileTheServerIsDownIsFlushedByteIntact) {
  const RunResult queued = Send(ClosedPort(), {"-t", "-i"}, kMessage);
  ASSERT_EQ(queued.status, 0) << queued.err;
  EXPECT_THAT(queued.err, HasSubstr("queued in the outbox"));
  const std::vector<std::string> waiting = Files("outbox/new");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(ReadWholeFile(waiting[0]), kTravelled);

  const std::string id = std::filesystem::path(waiting[0]).filename().string();
  const RunResult list = Send(1, {"--queue-list"});
  ASSERT_EQ(list.status, 0) << list.err;
  for (const std::string& text :
       {id, std::string("<mei@example.com>"), std::string("hidden@example.com"),
        std::string("bo@example.com"), std::string("Connection refused")}) {
    EXPECT_THAT(list.out, HasSubstr(text));
  }

  SmtpServer server;
  const RunResult flushed = Send(server.Port(), {"--flush"});
  ASSERT_EQ(flushed.status, 0) << flushed.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(WithLf(messages[0].data), kTravelled);
  EXPECT_EQ(messages[0].mailFrom, "mei@example.com");
  EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"bo@example.com", "hidden@example.com"}));
  EXPECT_TRUE(Files("outbox/new").empty());
  EXPECT_TRUE(Files("outbox/queue").empty());
  EXPECT_TRUE(Files("sent/cur").empty()) << "sent copies are off by default";

  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u) << "one line per attempt";
  EXPECT_THAT(log[0], HasSubstr("msgid=<report-1@example.com>"));
  EXPECT_THAT(log[0], HasSubstr("result=queued"));
  EXPECT_THAT(log[0], HasSubstr("to=bo@example.com,hidden@example.com"));
  EXPECT_THAT(log[1], HasSubstr("msgid=<report-1@example.com>"));
  EXPECT_THAT(log[1], HasSubstr("result=sent"));
  EXPECT_THAT(log[1], HasSubstr("reply=\"250 "));
}

// Each temporary failure queues in the sendmail mode; a 5xx does not, and exits as before.
TEST_F(OutboxTest, TemporaryFailuresQueueARefusalDoesNot) {
  const char* greeting = "220 peer\r\n";
  const struct Case {
    const char* name;
    PeerScript script;
    int status;
    size_t queued;  // messages in the outbox after the run
    const char* why;
  } cases[] = {
      {"451 at MAIL",
       PeerScript()
           .Send(greeting)
           .Answer("250 peer\r\n")
           .Answer("250 reset\r\n")
           .Answer("451 4.3.0 try again later\r\n"),
       0, 1, "451"},
      {"dropped after the greeting", PeerScript().Send(greeting).Close(), 0, 2,
       "queued in the outbox"},
      {"421 at EHLO", PeerScript().Send(greeting).Answer("421 4.3.2 shutting down\r\n"), 0, 3,
       "421"},
      {"550 at MAIL",
       PeerScript()
           .Send(greeting)
           .Answer("250 peer\r\n")
           .Answer("250 reset\r\n")
           .Answer("550 5.7.1 not from you\r\n"),
       69, 3, "550"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Play(c.script).ReadUntilClosed().Start();
    const RunResult run = Send(peer.Port(), {"-t"}, kMessage);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.why));
    EXPECT_EQ(Files("outbox/new").size(), c.queued);
    EXPECT_TRUE(peer.Join()) << peer.Error();
  }
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_THAT(log.back(), HasSubstr("result=failed"));
  EXPECT_THAT(log.back(), HasSubstr("550"));
}

// The option mode queues only when asked; the queued copy keeps the Date and Message-ID it was
// written with, and the flush sends exactly that.
TEST_F(OutboxTest, TheOptionModeQueuesWhenAskedAndKeepsItsDateAndMessageId) {
  const std::vector<std::string> message = {"--from",         "mei@example.com", "--to",
                                            "bo@example.com", "--subject",       "minutes"};
  std::vector<std::string> args = message;
  const RunResult refused = Send(ClosedPort(), args, "body text\n");
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(Files("outbox/new").empty()) << "the option mode queues only when asked";

  args.insert(args.end(), {"--queue", "--mailer", "Hongyan 1.0"});
  const RunResult queued = Send(ClosedPort(), args, "body text\n.\n");
  ASSERT_EQ(queued.status, 0) << queued.err;
  const std::vector<std::string> waiting = Files("outbox/new");
  ASSERT_EQ(waiting.size(), 1u);
  const std::string stored = ReadWholeFile(waiting[0]);
  EXPECT_FALSE(Field(stored, "Date").empty()) << stored;
  EXPECT_FALSE(Field(stored, "Message-ID").empty()) << stored;
  EXPECT_EQ(Field(stored, "X-Mailer"), "Hongyan 1.0") << stored;

  SmtpServer server;
  const RunResult flushed = Send(server.Port(), {"--flush", "--save-sent"});
  ASSERT_EQ(flushed.status, 0) << flushed.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(WithLf(messages[0].data), stored);
  const std::vector<std::string> sent = Files("sent/cur");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ReadWholeFile(sent[0]), stored);
  EXPECT_TRUE(Files("outbox/new").empty());
}

// A 5xx on flush moves the message to failed/ with the reply; a flush with nothing due sends
// nothing.
TEST_F(OutboxTest, ARefusalOnFlushMovesTheMessageToFailed) {
  ASSERT_EQ(Send(ClosedPort(), {"-t"}, kMessage).status, 0);
  SmtpServerOptions options;
  options.refuseRcpt = {"hidden@example.com"};
  SmtpServer server(options);
  const RunResult due = Send(server.Port(), {"--flush=due"});
  ASSERT_EQ(due.status, 0) << due.err;
  EXPECT_EQ(Files("outbox/new").size(), 1u) << "its back-off has not passed";
  EXPECT_THAT(due.err, HasSubstr("0 of 0 sent, 1 waiting"));

  const RunResult flushed = Send(server.Port(), {"--flush"});
  ASSERT_EQ(flushed.status, 0) << flushed.err;
  EXPECT_THAT(flushed.err, HasSubstr("moved to failed/"));
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_TRUE(Files("outbox/new").empty());
  const std::vector<std::string> failed = Files("failed/new");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(ReadWholeFile(failed[0]), kTravelled);
  const std::string sidecar = ReadWholeFile(Store() + "/failed/queue/" +
                                            std::filesystem::path(failed[0]).filename().string());
  EXPECT_THAT(sidecar, HasSubstr("550"));
  EXPECT_THAT(LogLines().back(), HasSubstr("result=failed"));
}

// A 4xx on flush keeps the message queued with the new reply; two flushes at once send each
// message once (the one that finds the outbox busy says so and sends nothing).
TEST_F(OutboxTest, AFlushDefersOnA4xxAndTwoFlushesSendEachMessageOnce) {
  const std::string messages[] = {"Message-ID: <one@example.com>", "Message-ID: <two@example.com>",
                                  "Message-ID: <three@example.com>"};
  const auto queue = [&](const std::string& id) {
    const std::string text = "From: mei@example.com\nTo: bo@example.com\n" + id + "\n\nhi\n";
    ASSERT_EQ(Send(ClosedPort(), {"-t"}, text).status, 0);
  };
  queue(messages[0]);
  ScriptedPeer busy;
  busy.Send("220 peer\r\n").Answer("250 peer\r\n").Answer("250 reset\r\n");
  busy.Answer("452 4.3.1 mailbox full for now\r\n").ReadUntilClosed().Start();
  const RunResult deferred = Send(busy.Port(), {"--flush"});
  EXPECT_TRUE(busy.Join()) << busy.Error();
  ASSERT_EQ(deferred.status, 0) << deferred.err;
  EXPECT_THAT(deferred.err, HasSubstr("deferred"));
  EXPECT_EQ(Files("outbox/new").size(), 1u);
  EXPECT_THAT(Send(1, {"--queue-list"}).out, HasSubstr("(452): 4.3.1 mailbox full for now"));
  EXPECT_THAT(LogLines().at(1), HasSubstr("result=deferred"));

  queue(messages[1]);
  queue(messages[2]);
  SmtpServer server;
  RunResult first;
  RunResult second;
  std::thread other([&] { second = Send(server.Port(), {"--flush"}); });
  first = Send(server.Port(), {"--flush"});
  other.join();
  for (const RunResult* run : {&first, &second}) {
    EXPECT_TRUE(run->status == 0 ||
                (run->status == 1 && run->err.find("busy") != std::string::npos))
        << run->status << " " << run->err;
  }
  std::multiset<std::string> received;
  for (const ReceivedMessage& message : server.Messages()) {
    received.insert(message.data.substr(message.data.find("Message-ID: ")));
  }
  EXPECT_EQ(received.size(), 3u);
  EXPECT_EQ(std::set<std::string>(received.begin(), received.end()).size(), 3u)
      << "a message went twice";
  EXPECT_TRUE(Files("outbox/new").empty());
}

// Sent copies are the bytes the server received, dot-stuffing undone; the sendmail mode's copy
// keeps the Bcc field the server never saw.
TEST_F(OutboxTest, SentCopiesAreWhatTheServerReceived) {
  SmtpServer server;
  const RunResult finished = Send(server.Port(), {"-t", "-i", "--save-sent"}, kMessage);
  ASSERT_EQ(finished.status, 0) << finished.err;
  const RunResult built = Send(server.Port(),
                               {"--from", "mei@example.com", "--to", "bo@example.com", "--bcc",
                                "hidden@example.com", "--subject", "s", "--save-sent"},
                               ".one\n..two\n會議改到三點。\n");
  ASSERT_EQ(built.status, 0) << built.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::vector<std::string> sent = Files("sent/cur");
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> copies = {ReadWholeFile(sent[0]), ReadWholeFile(sent[1])};
  const std::string withBcc = kMessage;
  EXPECT_EQ(WithLf(messages[0].data), kTravelled);
  EXPECT_THAT(copies, ::testing::Contains(withBcc));
  EXPECT_THAT(copies, ::testing::Contains(WithLf(messages[1].data)));
  EXPECT_THAT(messages[1].data, HasSubstr("\r\n.one\r\n..two\r\n"));
  EXPECT_EQ(LogLines().size(), 2u);
}

// The queue commands: a second flush is told the outbox is busy; remove deletes one message and
// names an unknown one.
TEST_F(OutboxTest, BusyFlushAndRemove) {
  ASSERT_EQ(Send(ClosedPort(), {"-t"}, kMessage).status, 0);
  const std::vector<std::string> waiting = Files("outbox/new");
  ASSERT_EQ(waiting.size(), 1u);
  const std::string id = std::filesystem::path(waiting[0]).filename().string();
  {
    const int lock = ::open((Store() + "/outbox/.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const RunResult busy = Send(ClosedPort(), {"--flush"});
    ::close(lock);
    EXPECT_EQ(busy.status, 1);
    EXPECT_THAT(busy.err, HasSubstr("busy"));
    EXPECT_EQ(Files("outbox/new").size(), 1u);
  }
  const RunResult unknown = Send(1, {"--queue-remove", "no-such-id"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("No queued message no-such-id"));
  const RunResult removed = Send(1, {"--queue-remove", id});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_TRUE(Files("outbox/new").empty());
  EXPECT_TRUE(Files("outbox/queue").empty());
  const RunResult list = Send(1, {"--queue-list"});
  EXPECT_THAT(list.out, HasSubstr("The outbox is empty."));
  // Mistakes in a queue command are usage errors, found before any server is chosen.
  const RunResult twoCommands = Send(1, {"--queue-list", "--queue-remove", "x"});
  EXPECT_EQ(twoCommands.status, 2);
  EXPECT_THAT(twoCommands.err, HasSubstr("give one of --flush, --queue-list and --queue-remove"));
  const RunResult badFlush = Send(1, {"--flush=now"});
  EXPECT_EQ(badFlush.status, 2);
  EXPECT_THAT(badFlush.err, HasSubstr(R"(--flush takes no value or "due", not "now")"));
}

}  // namespace
