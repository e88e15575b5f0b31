// hongyan-send against servers that misbehave and input that is not what it seems: one row per
// fault, each with the clear error it must end with and never a false success. Every server here
// is a scripted loopback peer; a row that would hang ends by the program's own time limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "coder/IdCoder3to4.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpServer.h"

namespace {

const char kGreeting[] = "220 peer ESMTP\r\n";
const char kEhlo[] = "250-peer\r\n250 HELP\r\n";

struct SendResult {
  int status = -1;
  std::string err;
};

// Runs hongyan-send on `peer` (started here) with the settings kept away from the user's own:
// from mei@example.com to bo@example.com unless the row says otherwise, a body from standard input.
class FaultTest : public ::testing::Test {
 protected:
  SendResult Send(ScriptedPeer& peer, const std::vector<std::string>& args, bool startPeer = true) {
    if (startPeer) peer.Start();
    std::vector<std::string> argv = {std::string(HONGYAN_BINARY_DIR) + "/hongyan-send", "--host",
                                     "127.0.0.1", "--port", std::to_string(peer.Port())};
    const std::pair<const char*, std::string> defaults[] = {{"--settings", settings_},
                                                            {"--from", "mei@example.com"},
                                                            {"--to", "bo@example.com"},
                                                            {"--timeout", "5000"}};
    for (const auto& [name, value] : defaults) {
      bool given = false;
      for (const std::string& arg : args) given = given || arg == name;
      if (!given) argv.insert(argv.end(), {name, value});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    SendResult run;
    std::string out;
    run.status = RunProcess(argv, "hi\n", out, run.err);
    return run;
  }

  // The same in sendmail mode (-t): the message on standard input names its recipients.
  SendResult Sendmail(ScriptedPeer& peer, const std::vector<std::string>& args) {
    peer.Start();
    std::vector<std::string> argv = {std::string(HONGYAN_BINARY_DIR) + "/hongyan-send",
                                     "--settings",
                                     settings_,
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(peer.Port())};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back("-t");
    SendResult run;
    std::string out;
    run.status = RunProcess(argv, "From: mei@example.com\nTo: bo@example.com\nSubject: s\n\nhi\n",
                            out, run.err);
    return run;
  }

  TempDir dir_;
  // The outbox off, as these tests look at the exit statuses of a send that is not queued.
  const std::string settings_ =
      dir_.WriteFile("hongyan.ini", "[Connection]\nQueue=never\nLog=off\n");
};

// Whether a process has `path` open and has read from it (its file position is past the start).
// Processes may come and go meanwhile: what cannot be looked at is passed over.
bool SomeProcessHasRead(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path file = fs::canonical(path, error);
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    std::error_code fdError;
    for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end;
         fd.increment(fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd->path(), linkError) != file) continue;
      std::ifstream info(process->path() / "fdinfo" / fd->path().filename());
      std::string field;
      while (info >> field && field != "pos:") {
      }
      long long position = 0;
      if (info >> position && position > 0) return true;
    }
  }
  return false;
}

// What the peer got, after it has seen the client go.
std::string Received(ScriptedPeer& peer) {
  peer.Join();
  return peer.Received();
}

// A session that gets as far as the message text: greeting, EHLO, RSET, MAIL, one RCPT, DATA.
PeerScript UpToData() {
  return PeerScript()
      .Send(kGreeting)
      .Answer(kEhlo)
      .Answer("250 reset\r\n")
      .Answer("250 sender ok\r\n")
      .Answer("250 rcpt ok\r\n")
      .Answer("354 go ahead\r\n");
}

// An attachment larger than what the socket buffers hold between the client and a peer that does
// not read, made once for the whole program.
std::string BigFile() {
  static TempDir dir;
  static const std::string path = dir.WriteFile("big.bin", std::string(32 << 20, 'x'));
  return path;
}

struct ServerFault {
  const char* name;
  PeerScript script;
  std::vector<std::string> args;
  const char* error;  // what standard error says
};

TEST_F(FaultTest, AServerThatMisbehavesEndsInAClearErrorNeverInSuccess) {
  const ServerFault rows[] = {
      // Replies without end or without form.
      {"endless multi-line reply",
       PeerScript().Send(kGreeting).ExpectLine().SendUntilClosed("250-more\r\n"),
       {},
       "broke the protocol: The reply goes on past 1000 lines"},
      {"empty lines forever",
       PeerScript().Send(kGreeting).ExpectLine().SendUntilClosed("\r\n"),
       {},
       "broke the protocol"},
      {"last line's code differs from the first",
       PeerScript().Send(kGreeting).ExpectLine().Send("550-a\r\n").SendUntilClosed("250 ok\r\n"),
       {"--timeout", "0"},
       "broke the protocol"},
      {"a 100 MB line",
       PeerScript().Send(kGreeting).ExpectLine().SendUntilClosed(std::string(65536, 'x')),
       {},
       "Max line length exceeded."},
      {"final reply +250",
       UpToData().ExpectData().Send("+250 ok\r\n"),
       {},
       "broke the protocol: Malformed reply: \"+250 ok\""},
      {"final reply 0250",
       UpToData().ExpectData().Send("0250 ok\r\n"),
       {},
       "Malformed reply: \"0250 ok\""},
      {"final reply after a space",
       UpToData().ExpectData().Send(" 250 ok\r\n"),
       {},
       "Malformed reply: \" 250 ok\""},
      {"final reply after a NUL",
       UpToData().ExpectData().Send(std::string(1, '\0') + "250 ok\r\n"),
       {},
       R"(Malformed reply: "\x00250 ok")"},
      {"greeting of four digits", PeerScript().Send("2200 hi\r\n"), {}, "Malformed reply"},
      // Time: a silent server ends by --timeout, or by --max-time when there is none.
      {"silent after the greeting",
       PeerScript().Send(kGreeting).ExpectLine(),
       {"--timeout", "300"},
       "Read Timeout"},
      {"silent after the text", UpToData().ExpectData(), {"--timeout", "300"}, "Read Timeout"},
      {"silent, no timeout, run limit",
       PeerScript().Send(kGreeting).ExpectLine(),
       {"--timeout", "0", "--max-time", "0.5"},
       "longer than --max-time (500 ms)"},
      {"stops reading the message text",
       UpToData().WaitCue(),
       {"--timeout", "500", "--attach", BigFile()},
       "Write Timeout"},
      // Closes and resets at each step.
      {"closed before the greeting", PeerScript().Close(), {}, "Connection Closed Gracefully."},
      {"closed after EHLO",
       PeerScript().Send(kGreeting).ExpectLine().Close(),
       {},
       "Connection Closed Gracefully."},
      {"reset at MAIL",
       PeerScript().Send(kGreeting).Answer(kEhlo).Answer("250 ok\r\n").ExpectLine().Reset(),
       {},
       "Socket Error # 10054"},
      {"closed during the text", UpToData().ExpectLine().Close(), {}, "hongyan-send: "},
      {"closed after the text",
       UpToData().ExpectData().Close(),
       {},
       "Connection Closed Gracefully."},
      {"reset after the text", UpToData().ExpectData().Reset(), {}, "Socket Error # 10054"},
      // Text a terminal would obey: escaped in the error, raw nowhere.
      {"escape sequences in a refusal",
       PeerScript()
           .Send(kGreeting)
           .Answer(kEhlo)
           .Answer("250 ok\r\n")
           .Answer("550 \x1b]0;owned\x07\x1b[2J gone\x9b\r\n"),
       {"--verbose"},
       R"((550): \x1b]0;owned\x07\x1b[2J gone)"},
  };
  for (const ServerFault& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer;
    peer.Play(row.script);
    const SendResult run = Send(peer, row.args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr(row.error));
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "raw escape on the terminal";
    EXPECT_EQ(run.err.find('\0'), std::string::npos) << "raw NUL on the terminal";
  }
}

// A reply line that, a byte every 200 ms, would take 13 s: every wait for a byte is short, only
// the whole reply can run out.
std::string Trickled(const std::string& code) { return code + std::string(60, 'x') + "\r\n"; }

TEST_F(FaultTest, AServerThatStallsOrClosesItsServiceEndsTheRunAtOnceOrByTheTimeOut) {
  const char kClosing[] = "421 4.3.2 peer shutting down\r\n";
  const struct {
    const char* name;
    bool sendmail;
    PeerScript script;
    std::vector<std::string> args;
    int boundMs;  // the run ends by then (the time-out and what a loaded machine adds)
    int status;
    std::string error;  // what standard error says
    bool textWhole;     // the final "." went out
  } rows[] = {
      {"trickled greeting",
       false,
       PeerScript().Trickle(Trickled("220 "), 200),
       {"--timeout", "1500"},
       1500 + 5000,
       1,
       "hongyan-send: Read Timeout: the server took longer than 1.5 s to send its greeting",
       false},
      {"trickled EHLO reply",
       false,
       PeerScript().Send(kGreeting).ExpectLine().Trickle(Trickled("250-"), 200),
       {"--timeout", "1500"},
       1500 + 5000,
       1,
       "the server took longer than 1.5 s to answer EHLO",
       false},
      {"trickled final reply",
       false,
       UpToData().ExpectData().Trickle(Trickled("250 "), 200),
       {"--timeout", "1500"},
       1500 + 5000,
       1,
       "the server took longer than 1.5 s to answer the message text's final \".\"",
       true},
      {"trickled greeting, sendmail mode",
       true,
       PeerScript().Trickle(Trickled("220 "), 200),
       {"--timeout", "1500"},
       1500 + 5000,
       75,
       "the server took longer than 1.5 s to send its greeting",
       false},
      {"trickled final reply, sendmail mode",
       true,
       UpToData().ExpectData().Trickle(Trickled("250 "), 200),
       {"--timeout", "1500"},
       1500 + 5000,
       75,
       "the server took longer than 1.5 s to answer the message text's final",
       true},
      // No time-out: the reply ends at its last line whatever its code (the run limit only ends a
      // client that waits on).
      {"last line 554 after 250, no time-out",
       false,
       PeerScript().Send(kGreeting).Answer("250-x\r\n554 y\r\n"),
       {"--timeout", "0", "--max-time", "20"},
       5000,
       1,
       "the server broke the protocol: The reply's last line has the code 554, its first 250",
       false},
      {"final reply 554 after 250, no time-out",
       false,
       UpToData().ExpectData().Send("250-x\r\n554 y\r\n"),
       {"--timeout", "0", "--max-time", "20"},
       5000,
       1,
       "the code 554, its first 250",
       true},
      {"421 at EHLO",
       false,
       PeerScript().Send(kGreeting).Answer(kClosing),
       {},
       5000,
       1,
       "hongyan-send: the server is closing the session (421): 4.3.2 peer shutting down",
       false},
      {"421 at EHLO, sendmail mode",
       true,
       PeerScript().Send(kGreeting).Answer(kClosing),
       {"--timeout", "20000"},
       5000,
       75,
       "(421): 4.3.2 peer shutting down",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer;
    peer.Play(row.script);  // then silent: a client that waited on would be held there
    const auto start = std::chrono::steady_clock::now();
    const SendResult run = row.sendmail ? Sendmail(peer, row.args) : Send(peer, row.args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr(row.error));
    EXPECT_LT(took, std::chrono::milliseconds(row.boundMs));
    const std::string sent = Received(peer);
    EXPECT_EQ(sent.find("\r\n.\r\n") != std::string::npos, row.textWhole) << sent;
    EXPECT_EQ(sent.find("HELO"), std::string::npos) << "fell back to HELO";
  }
}

// The bytes of a file, as the test reads them itself.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(FaultTest, InputThatIsNotWhatItSeemsIsRefusedBeforeAnythingIsSent) {
  const std::string fifo = dir_.Path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_.Path() + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string withNul = dir_.WriteFile("nul.txt", std::string("one\0two\n", 8));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  } rows[] = {
      {"FIFO attachment", {"--attach", fifo}, "is not a regular file"},
      {"folder attachment", {"--attach", folder}, "is not a regular file"},
      {"FIFO settings", {"--settings", fifo}, "Cannot read the settings file"},
      {"folder settings", {"--settings", folder}, "it is not a regular file"},
      {"FIFO password file",
       {"--user", "mei", "--password-file", fifo},
       "it is not a regular file"},
      {"folder password file",
       {"--user", "mei", "--password-file", folder},
       "Cannot read the password file \"" + folder + "\": it is not a regular file"},
      {"endless body file", {"--body-file", "/dev/zero"}, "it is not a regular file"},
      {"FIFO body file", {"--body-file", fifo}, "it is not a regular file"},
      {"NUL bytes in the body", {"--body-file", withNul}, "The body holds NUL bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer;  // nothing to play: the run must not get as far as the server
    const SendResult run = Send(peer, row.args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr(row.error));
    EXPECT_EQ(peer.Received(), "");
  }
}

TEST_F(FaultTest, EnvelopeAddressesAreCheckedAndInternationalDomainsConverted) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* expect;  // in standard error (failure) or in what the server got (success)
  } rows[] = {
      {"text after the address",
       {"--to", "bo@example.com>NOTIFY=NEVER"},
       1,
       "its domain is not valid"},
      {"Chinese local part, no SMTPUTF8",
       {"--to", "\xe6\x9e\x97@example.com"},
       1,
       "does not take UTF-8 addresses"},
      {"IDN domain", {"--to", "mei@\xe5\x8f\xb0\xe7\x81\xa3"}, 0, "RCPT TO:<mei@xn--kpry57d>\r\n"},
      {"IDN domain below a name",
       {"--to", "\"Mei\" <mei@mail.\xe5\x8f\xb0\xe7\x81\xa3>"},
       0,
       "RCPT TO:<mei@mail.xn--kpry57d>\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer;
    PeerScript script = PeerScript().Send(kGreeting).Answer(kEhlo);
    if (row.status == 0) {
      script.Answer("250 reset\r\n")
          .Answer("250 ok\r\n")
          .Answer("250 ok\r\n")
          .Answer("354 go\r\n")
          .ExpectData()
          .Send("250 queued\r\n");
    }
    peer.Play(script);
    std::vector<std::string> args = {"--locale", "zh_TW"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const SendResult run = Send(peer, args);
    const std::string sent = Received(peer);
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.status == 0) {
      EXPECT_THAT(sent, ::testing::HasSubstr(row.expect));
    } else {
      EXPECT_THAT(run.err, ::testing::HasSubstr(row.expect));
      EXPECT_EQ(sent.find("MAIL FROM"), std::string::npos) << sent;
    }
  }
}

TEST_F(FaultTest, AFileWhoseSizeSaysZeroIsSentWhole) {
  const std::string path = "/proc/version";
  const std::string content = FileBytes(path);
  ASSERT_GE(content.size(), 48u);
  ScriptedPeer peer;
  peer.Play(UpToData().ExpectData().Send("250 queued\r\n"));
  const SendResult run = Send(peer, {"--attach", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first 48 bytes make the first 64 characters of the base64 body, whatever follows.
  const std::string start = TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(content.substr(0, 48));
  EXPECT_THAT(Received(peer), ::testing::HasSubstr("\r\n" + start));
}

TEST_F(FaultTest, AnAttachmentCutShortWhileItIsSentAbandonsTheMessage) {
  // Larger than what the socket buffers hold, so that the client is still reading the file when
  // the peer stops reading; the file is cut while it waits.
  std::string data(32 << 20, 'a');
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i >> 12);
  const std::string path = dir_.WriteFile("big.bin", data);
  ScriptedPeer peer;
  peer.Play(UpToData().WaitCue().ReadUntilClosed());
  SendResult run;
  peer.Start();
  std::thread client([&] { run = Send(peer, {"--attach", path}, false); });
  // Cut only once the client has read from the file, however slowly a loaded machine runs it:
  // the file is cut while it is being sent, not before.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!SomeProcessHasRead(path) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(SomeProcessHasRead(path)) << "the client never read the file";
  ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
  peer.Cue();
  client.join();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, ::testing::HasSubstr("changed while it was being sent"));
  EXPECT_EQ(Received(peer).find("\r\n.\r\n"), std::string::npos) << "message completed";
}

}  // namespace
