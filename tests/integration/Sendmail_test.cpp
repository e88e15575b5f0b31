// hongyan-send as a sendmail: finished messages on standard input, sent to the real aiosmtpd
// server on loopback, by hand and by the mail tools that call `sendmail` (git send-email, neomutt).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "support/ScriptedPeer.h"
#include "support/SmtpServer.h"

namespace {

// status starts at -1 and only changes when RunProcess returns; out and err hold the child's
// standard output and standard error, which the tests search for expected text.
struct SendResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Program() { return std::string(HONGYAN_BINARY_DIR) + "/hongyan-send"; }

// Every LF of `text` as CR LF: how a message with LF line ends reaches the server.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A CR goes in front of every LF without checking what came before, so "a\n" becomes "a\r\n"
    // but "a\r\n" would become "a\r\r\n"; only pass text whose line ends are bare LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class SendmailTest : public ::testing::Test {
 protected:
  // The server options, then `args`; `message` on standard input.
  SendResult Sendmail(int port, const std::vector<std::string>& args, const std::string& message,
                      const std::string& program = Program()) {
    // The fixed connection options come first and the test's own arguments are appended after
    // them, so a test that passes --timeout again puts it after the default 20000.
    std::vector<std::string> argv = {
        program,  "--settings",         settings_,   "--host", "127.0.0.1",
        "--port", std::to_string(port), "--timeout", "20000"};
    argv.insert(argv.end(), args.begin(), args.end());
    SendResult run;
    // message is written to the child's standard input; the return value is the child's exit
    // status.
    run.status = RunProcess(argv, message, run.out, run.err);
    return run;
  }

  // The email-parser judge on a received message; answers its list of differences.
  std::string Check(const ReceivedMessage& message, std::vector<std::string> args) {
    std::vector<std::string> argv = {HONGYAN_TEST_PYTHON,
                                     std::string(HONGYAN_TEST_TOOLS) + "/check_received.py",
                                     message.path, "--charset", "utf-8"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, err;
    const int status = RunProcess(argv, "", out, err);
    // A nonzero status with output means the judge ran and listed differences, so that list is
    // returned. Only a silent failure returns its standard error, so an empty result means the
    // judge found nothing wrong.
    if (status != 0 && out.empty()) return "judge failed: " + err;
    return out;
  }

  // The shell command that runs hongyan-send against `port`, for the tools' sendmail settings.
  std::string Command(int port) const {
    // Same options as Sendmail's argv, but joined into one shell string, because git and neomutt
    // take a command line rather than an argument vector.
    return Program() + " --settings " + settings_ + " --host 127.0.0.1 --port " +
           std::to_string(port) + " --timeout 20000";
  }

  // dir_ is declared before settings_, so it is built first; settings_'s initializer writes into
  // dir_ and depends on that member order.
  TempDir dir_;
  // The outbox off, as these tests look at the exit statuses of a send that is not queued.
  const std::string settings_ =
      dir_.WriteFile("hongyan.ini", "[Connection]\nQueue=never\nLog=off\n");
};

// Ends with an empty line, so whatever follows on standard input is the body; WithCrLf(kHeaders)
// is also the header block the server is expected to keep.
const char kHeaders[] = "From: Mei Lin <mei@example.com>\nTo: bo@example.com\nSubject: s\n\n";

TEST_F(SendmailTest, RecipientsFromToCcBccAndArgumentsWithoutTheBccHeader) {
  SmtpServer server;
  const std::string message =
      "From: Mei Lin <mei@example.com>\n"
      "To: bo@example.com,\n"
      "\tal@example.com\n"
      "Cc: \"Lin, Chen\" <cc@example.com>\n"
      "bcc: hidden@example.com,\n"
      " Second <h2@example.com>\n"
      "Subject: Minutes\n"
      "X-Note: Bcc: not-a-recipient@example.com\n"
      "\n"
      "Bcc: this body line is text\n";
  // bo is named twice: once to the server.
  const SendResult run =
      Sendmail(server.Port(), {"-t", "extra@example.com", "bo@example.com"}, message);
  // Exit 0 only says the send succeeded; the checks below show what was delivered.
  ASSERT_EQ(run.status, 0) << run.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mailFrom, "mei@example.com");
  // Recipients arrive in the order To, Cc, Bcc, then arguments: the lowercase "bcc" header and its
  // folded second line both count, the duplicate bo is sent once, and the Bcc text inside X-Note's
  // value is not an address.
  EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"bo@example.com", "al@example.com",
                                                          "cc@example.com", "hidden@example.com",
                                                          "h2@example.com", "extra@example.com"}));
  // The whole Bcc header, including its continuation line, is gone, while "Bcc:" in another
  // header's value and in the body stays as text.
  EXPECT_EQ(messages[0].data,
            WithCrLf("From: Mei Lin <mei@example.com>\nTo: bo@example.com,\n\tal@example.com\n"
                     "Cc: \"Lin, Chen\" <cc@example.com>\nSubject: Minutes\n"
                     "X-Note: Bcc: not-a-recipient@example.com\n\n"
                     "Bcc: this body line is text\n"));
  EXPECT_EQ(Check(messages[0], {"--to", "bo@example.com", "--to", "al@example.com", "--cc",
                                "cc@example.com", "--absent", "Bcc", "--subject", "Minutes"}),
            "");
}

TEST_F(SendmailTest, LineEndsAndFullStops) {
  SmtpServer server;
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string body;       // after kHeaders, on standard input
    std::string delivered;  // the body as the server keeps it (line ends CR LF)
  } cases[] = {
      {"-i: a lone full stop is text",
       {"-i"},
       ".\n..two\n.three\nend\n",
       ".\r\n..two\r\n.three\r\nend\r\n"},
      {"-oi as -i", {"-oi"}, "a\n.\nb\n", "a\r\n.\r\nb\r\n"},
      {"joined with -t", {"-ti"}, "a\r\n.\r\nb\r\n", "a\r\n.\r\nb\r\n"},
      {"without -i a lone full stop ends the message", {}, "a\n.\nb\n", "a\r\n"},
      {"... also before CR LF", {}, "a\r\n.\r\nb\r\n", "a\r\n"},
      {"a full stop with more on the line is text", {}, ". a\n.\tb\n", ". a\r\n.\tb\r\n"},
      {"lone CR and a last line without a break", {"-i"}, "a\rb\r\nc", "a\r\nb\r\nc\r\n"},
      {"empty lines kept", {"-i"}, "\n\na\n\n", "\r\n\r\na\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Every case gets -t unless it already uses the joined "-ti"; e.g. {"-i"} becomes {"-t", "-i"}
    // and {} becomes {"-t"}.
    if (args.empty() || args[0] != "-ti") args.insert(args.begin(), "-t");
    const SendResult run = Sendmail(server.Port(), args, kHeaders + c.body);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
  }
  const auto messages = server.Messages();
  // The sends run one after another, so messages[i] belongs to cases[i].
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < messages.size(); ++i) {
    // Without -i, "a\n.\nb\n" delivers only "a\r\n": the lone full stop ends the text, "b" is
    // dropped, and the exit status is still 0.
    EXPECT_EQ(messages[i].data, WithCrLf(kHeaders) + cases[i].delivered) << cases[i].name;
  }
}

TEST_F(SendmailTest, EnvelopeSenderFromTheOptionOrTheFromHeader) {
  SmtpServer server;
  const struct Case {
    std::vector<std::string> args;
    std::string sender;
  } cases[] = {
      {{}, "mei@example.com"},
      {{"-f", "al@example.com"}, "al@example.com"},
      {{"-fal@example.com"}, "al@example.com"},
      {{"-r", "Al Chen <al@example.com>"}, "al@example.com"},
      {{"-f", "<>"}, "<>"},  // the null sender, as the server records it
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // "--" ends the options, so bo is a recipient argument; without -t that argument is the only
    // recipient.
    args.insert(args.end(), {"--", "bo@example.com"});
    const SendResult run = Sendmail(server.Port(), args, std::string(kHeaders) + "hi\n");
    EXPECT_EQ(run.status, 0) << c.sender << ": " << run.err;
  }
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].mailFrom, cases[i].sender) << ::testing::PrintToString(cases[i].args);
    EXPECT_EQ(messages[i].rcptTo, std::vector<std::string>{"bo@example.com"});
  }
}

// The ways a caller reaches the sendmail mode: without -t only the arguments are recipients (the
// To header is not), and the Bcc header is removed all the same.
TEST_F(SendmailTest, CalledAsSendmailOrWithSendmailArguments) {
  SmtpServer server;
  const std::string sendmail = dir_.Path() + "/sendmail";
  // The same binary reached through a link named sendmail, with no -t, must behave like the direct
  // calls below.
  ASSERT_EQ(symlink(Program().c_str(), sendmail.c_str()), 0);
  const struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"named sendmail", sendmail, {"al@example.com"}},
      {"a recipient", Program(), {"al@example.com"}},
      {"mutt's call", Program(), {"-oem", "-oi", "--", "al@example.com"}},
      {"cron's call", Program(), {"-FCronDaemon", "-i", "-B8BITMIME", "-oem", "al@example.com"}},
      {"git's call", Program(), {"-i", "-f", "mei@example.com", "al@example.com"}},
  };
  const std::string message =
      "From: Mei Lin <mei@example.com>\nTo: bo@example.com\nSubject: s\nBcc: "
      "hidden@example.com\n\n";
  for (const Case& c : cases) {
    const SendResult run = Sendmail(server.Port(), c.args, message, c.program);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
  }
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].rcptTo, std::vector<std::string>{"al@example.com"}) << cases[i].name;
    // The To header names bo, yet only al, the argument, is a recipient; the delivered text is
    // exactly kHeaders, the Bcc line removed and the empty body kept.
    EXPECT_EQ(messages[i].data, WithCrLf(kHeaders)) << cases[i].name;
  }
}

TEST_F(SendmailTest, UsageAndInputFailuresExitWithSysexits) {
  SmtpServer server;
  const std::string noFrom = "To: bo@example.com\n\nhi\n";
  const std::string noTo = "From: mei@example.com\n\nhi\n";
  const struct Case {
    std::vector<std::string> args;
    std::string message;
    int status;
    std::string error;  // part of what standard error must say
  } cases[] = {
      {{"-i"}, kHeaders, 64, "no recipient"},
      {{"-t"}, noTo, 64, "no recipient"},
      {{"-t"}, noFrom, 64, "no sender"},
      {{"-t", "-q"}, kHeaders, 64, "unknown option: -q"},
      {{"-t", "-bs"}, kHeaders, 64, "only -bm"},
      {{"-t", "-f"}, kHeaders, 64, "-f needs a value"},
      {{"-t", "--port", "0"}, kHeaders, 64, "--port must be a number"},
      {{"-t", "bo@example.com\r\nDATA"}, kHeaders, 69, "control character"},
      {{"-t"}, "", 66, "no message on standard input"},
  };
  for (const Case& c : cases) {
    const SendResult run = Sendmail(server.Port(), c.args, c.message);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << ": " << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  // None of these failures gets a message to the server.
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(SendmailTest, RefusalsExitWithUnavailableOrTryAgainLater) {
  SmtpServerOptions options;
  // The server refuses RCPT for this address with a permanent 550, which the run must report with
  // exit 69.
  options.refuseRcpt = {"nobody@example.com"};
  SmtpServer server(options);
  // A 5xx: refused for good, nothing delivered.
  const SendResult refused =
      Sendmail(server.Port(), {"-t", "nobody@example.com"}, std::string(kHeaders) + "hi\n");
  EXPECT_EQ(refused.status, 69) << refused.err;
  EXPECT_NE(refused.err.find("(550)"), std::string::npos) << refused.err;
  EXPECT_TRUE(server.Messages().empty());

  // A 4xx, and a connection the server drops: worth another try later.
  ScriptedPeer busy;
  // The replies go to the greeting, the EHLO and the reset, so the 451 answers MAIL FROM, which
  // the last check confirms was sent.
  busy.Send("220 peer\r\n").Answer("250 peer\r\n").Answer("250 ok\r\n");
  busy.Answer("451 4.3.0 try again later\r\n").ReadUntilClosed().Start();
  ScriptedPeer dropping;
  // This peer greets and then closes before any command is answered.
  dropping.Send("220 peer\r\n").Close().Start();
  for (ScriptedPeer* peer : {&busy, &dropping}) {
    const SendResult run = Sendmail(peer->Port(), {"-t"}, std::string(kHeaders) + "hi\n");
    EXPECT_EQ(run.status, 75) << run.err;
    // Join is true only if the peer's script ran to its end.
    EXPECT_TRUE(peer->Join()) << peer->Error();
  }
  EXPECT_NE(busy.Received().find("MAIL FROM:<mei@example.com>\r\n"), std::string::npos);
}

// A server that stops taking the message text is as silent as one that stops answering: the
// write time-out is worth another try later (75), not a refusal, and the text is never ended.
TEST_F(SendmailTest, AServerThatStopsReadingTheTextIsWorthAnotherTryLater) {
  ScriptedPeer peer;
  peer.Send("220 peer\r\n").Answer("250 peer\r\n").Answer("250 reset\r\n");
  peer.Answer("250 sender ok\r\n").Answer("250 rcpt ok\r\n").Answer("354 go ahead\r\n");
  // After the 354 the peer stops reading until Cue, so the client's writes fill the socket buffers
  // and block.
  peer.WaitCue().ReadUntilClosed().Start();
  // More text than the socket buffers between the two hold.
  std::string message = kHeaders;
  const std::string line(78, 'x');
  while (message.size() < (32u << 20)) message += line + "\n";
  // The short --timeout makes the blocked write give up quickly instead of after the default.
  const SendResult run = Sendmail(peer.Port(), {"-t", "--timeout", "500"}, message);
  // The peer is released only after hongyan-send has exited, so it stayed silent through the whole
  // send; it then reads whatever is left until the connection closes.
  peer.Cue();
  EXPECT_EQ(run.status, 75) << run.err;
  EXPECT_NE(run.err.find("Write Timeout"), std::string::npos) << run.err;
  ASSERT_TRUE(peer.Join()) << peer.Error();
  const std::string received = peer.Received();
  ASSERT_NE(received.find("DATA\r\n"), std::string::npos);
  // received holds at least "DATA\r\n", so the last five bytes exist; they must not be the
  // end-of-text marker.
  EXPECT_NE(received.substr(received.size() - 5), "\r\n.\r\n") << "the text was ended";
  EXPECT_LT(received.size(), message.size()) << "the peer took everything";
}

// What the --help text promises about the mode: its options and its exit statuses.
TEST_F(SendmailTest, HelpDescribesTheMode) {
  SendResult run;
  // --help is run directly, without the settings or server options.
  run.status = RunProcess({Program(), "--help"}, "", run.out, run.err);
  ASSERT_EQ(run.status, 0);
  for (const char* text : {"-t ", "-i, -oi", "-f SENDER", "64 usage error", "66 no message",
                           "69 refused", "75 failed for now"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

TEST_F(SendmailTest, GitSendEmailSendsAPatch) {
  SmtpServer server;
  const std::string repo = dir_.Path() + "/repo";
  // HOME points at the temporary directory and GIT_CONFIG_NOSYSTEM=1 is set, so neither the user's
  // nor the system's git configuration is read; the author and committer identities are fixed
  // here.
  const std::vector<std::string> git = {"/usr/bin/env",
                                        "HOME=" + dir_.Path(),
                                        "GIT_CONFIG_NOSYSTEM=1",
                                        "GIT_AUTHOR_NAME=Mei Lin",
                                        "GIT_AUTHOR_EMAIL=mei@example.com",
                                        "GIT_COMMITTER_NAME=Mei Lin",
                                        "GIT_COMMITTER_EMAIL=mei@example.com",
                                        "git",
                                        "-C",
                                        repo};
  // Each call must exit 0; its standard output is returned, which format-patch uses to hand back
  // the patch.
  auto Git = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), args.begin(), args.end());
    SendResult run;
    run.status = RunProcess(argv, "", run.out, run.err);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args) << ": " << run.err;
    return run.out;
  };
  ASSERT_EQ(mkdir(repo.c_str(), 0700), 0);
  Git({"init", "-q"});
  dir_.WriteFile("repo/notes.txt", "first\n");
  Git({"add", "notes.txt"});
  Git({"commit", "-qm", "Notes"});
  // A line that begins with "." and one that is "." alone, in the patch.
  dir_.WriteFile("repo/notes.txt", "first\n.hidden\n.\n");
  Git({"commit", "-qam", "Notes: two more lines"});
  const std::string patch = Git({"format-patch", "-1", "--stdout"});
  // sendemail.sendmailCmd makes git run hongyan-send through Command; --suppress-cc=all keeps git
  // from adding addresses of its own, and --confirm=never removes the prompt.
  Git({"-c", "sendemail.sendmailCmd=" + Command(server.Port()), "send-email", "--confirm=never",
       "--suppress-cc=all", "--from", "Mei Lin <mei@example.com>", "--to", "bo@example.com", "--cc",
       "cc@example.com", "--bcc", "hidden@example.com", "-1"});
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mailFrom, "mei@example.com");
  EXPECT_EQ(messages[0].rcptTo,
            (std::vector<std::string>{"bo@example.com", "cc@example.com", "hidden@example.com"}));
  // The patch's body, after its header block, arrives line for line.
  const std::string body = dir_.WriteFile("patch-body", patch.substr(patch.find("\n\n") + 2));
  EXPECT_EQ(Check(messages[0], {"--subject", "[PATCH] Notes: two more lines", "--from-name",
                                "Mei Lin", "--to", "bo@example.com", "--cc", "cc@example.com",
                                "--absent", "Bcc", "--body-file", body}),
            "");
}

TEST_F(SendmailTest, NeomuttSendsAnAttachment) {
  SmtpServer server;
  std::string binary;
  // 40,000 fixed bytes, starting with a zero byte, so the attachment is not plain text and the
  // judge compares it byte for byte with the file.
  for (int i = 0; i < 40000; ++i) binary += static_cast<char>((i * 7919 + i / 256) & 0xFF);
  const std::string file = dir_.WriteFile("data.bin", binary);
  const std::string body = dir_.WriteFile("body.txt", "See the file.\n.\n..and dots\n");
  // The sendmail setting adds mutt's own -oem -oi; copy=no and an empty record keep neomutt from
  // saving a sent copy, and utf-8 matches the judge's --charset.
  const std::string rc = dir_.WriteFile(
      "muttrc", "set sendmail=\"" + Command(server.Port()) +
                    " -oem -oi\"\nset from=\"Mei Lin <mei@example.com>\"\nset use_from=yes\n"
                    "set copy=no\nset record=\"\"\nset send_charset=\"utf-8\"\n");
  SendResult run;
  // -n skips the system configuration and -F uses the file written above; the body file's contents
  // go to standard input, and "--" puts bo after the options.
  run.status = RunProcess({"/usr/bin/env", "HOME=" + dir_.Path(), "neomutt", "-n", "-F", rc, "-s",
                           "Data file", "-c", "cc@example.com", "-a", file, "--", "bo@example.com"},
                          ReadWholeFile(body), run.out, run.err);
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mailFrom, "mei@example.com");
  EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"bo@example.com", "cc@example.com"}));
  EXPECT_EQ(Check(messages[0], {"--subject", "Data file", "--from-address", "mei@example.com",
                                "--to", "bo@example.com", "--cc", "cc@example.com", "--body-file",
                                body, "--attachment", "data.bin=" + file}),
            "");
}

}  // namespace
