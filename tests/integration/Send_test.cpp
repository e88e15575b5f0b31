// End to end against the real aiosmtpd server: the SMTP session through the library, and whole
// messages through hongyan-send, with what the server received judged by Python's email parser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/IdRFCReply.h"
#include "platform/CodePage.h"
#include "smtp/IdSMTP.h"
#include "support/ExceptionMatchers.h"
#include "support/SmtpServer.h"

namespace {

// The login the test servers accept; the password holds non-ASCII bytes so its encoding on the
// wire is exercised.
const char kUser[] = "mei";
const char kPassword[] = "s3cret-\xe5\xaf\x86";  // "s3cret-密", as UTF-8 bytes

// Gives the server this login; tests that must see a login set requireAuth on top.
SmtpServerOptions WithLogin() {
  SmtpServerOptions options;
  options.authUser = kUser;
  options.authPassword = kPassword;
  return options;
}

// Exit status and both output streams of one hongyan-send run; status is -1 until RunProcess sets
// it.
struct SendResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Whether `args` give the option `name`, as "--name value" or "--name=value".
bool Gives(const std::vector<std::string>& args, const std::string& name) {
  // rfind(name + "=", 0) == 0 is a prefix test: "--port=25" gives "--port", but "--portal" does
  // not.
  for (const std::string& arg : args) {
    if (arg == name || arg.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

// hongyan-send with its settings kept away from the user's own, and a bounded wait.
class SendTest : public ::testing::Test {
 protected:
  SendResult Send(const SmtpServer& server, std::vector<std::string> args,
                  const std::string& body = "") {
    // The defaults go in only for options the case does not give itself (a single-valued option
    // given twice is a usage error).
    std::vector<std::string> argv = {std::string(HONGYAN_BINARY_DIR) + "/hongyan-send"};
    // Settings, host, port and timeout defaults. For example, when a case passes "--port" itself,
    // Gives finds it and the default port is left out, so only the case's own ports reach the
    // sender.
    const std::pair<const char*, std::string> defaults[] = {
        {"--settings", settings_},
        {"--host", "127.0.0.1"},
        {"--port", std::to_string(server.Port())},
        {"--timeout", "20000"}};
    for (const auto& [name, value] : defaults) {
      if (!Gives(args, name)) argv.insert(argv.end(), {name, value});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    SendResult run;
    run.status = RunProcess(argv, body, run.out, run.err);
    return run;
  }

  // Runs the email-parser judge on a received message; answers its list of differences.
  std::string Check(const ReceivedMessage& message, std::vector<std::string> args) {
    // The judge reads the stored message from message.path and prints one line per difference from
    // the expectations passed as `args`; an empty answer means a match.
    std::vector<std::string> argv = {
        HONGYAN_TEST_PYTHON, std::string(HONGYAN_TEST_TOOLS) + "/check_received.py", message.path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, err;
    const int status = RunProcess(argv, "", out, err);
    // A judge that exits nonzero with nothing on standard output would otherwise return "", which
    // reads as a pass, so its standard error is returned instead.
    if (status != 0 && out.empty()) return "judge failed: " + err;
    return out;
  }

  TempDir dir_;
  // A settings file holding only the section header, so the user's own settings are not used.
  const std::string settings_ = dir_.WriteFile("hongyan.ini", "[Connection]\n");
};

}  // namespace

// Drives the library's TIdSMTP directly, without hongyan-send.
TEST(SmtpSession, OpensWithTheAnnouncedLoginVerifiesAndCloses) {
  SmtpServer server(WithLogin());
  TIdSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(server.Port());
  smtp.SetReadTimeout(20000);
  smtp.SetHeloName("hongyan.test");
  smtp.OpenSession();
  EXPECT_TRUE(smtp.IsConnected());
  // LOGIN must appear among the schemes the server announced in its EHLO reply.
  EXPECT_GE(smtp.OfferedSchemes().IndexOf("LOGIN"), 0);
  EXPECT_TRUE(smtp.IsSchemeOffered(atLogin));

  // aiosmtpd never confirms a mailbox: 252 is outside what VRFY accepts, and the session goes on.
  EXPECT_THAT([&] { smtp.VerifyMailbox("someone@example.com"); },
              ::testing::Throws<EIdProtocolReplyError>(ReplyCodeIs(252)))
      << "VRFY answered 252 was accepted";
  // NOOP still gets 250 after the VRFY exception, so the session stayed usable.
  EXPECT_EQ(smtp.IssueCommand("NOOP"), 250);

  smtp.CloseSession();
  EXPECT_FALSE(smtp.IsConnected());
  // A closed session opens again on a fresh connection.
  smtp.OpenSession();
  EXPECT_TRUE(smtp.IsConnected());
  // No user name is set on `smtp`, so the reopened session is not logged in.
  EXPECT_FALSE(smtp.LoggedIn());
  smtp.CloseSession();
}

TEST_F(SendTest, PlainMessage) {
  SmtpServer server;
  const std::string body = dir_.WriteFile("body.txt", "Hello,\nsee you at noon.\n");
  const SendResult run =
      Send(server, {"--from", "Mei Lin <mei@example.com>", "--to", "bo@example.com", "--subject",
                    "Lunch", "--body-file", body, "--mailer", "Hongyan 1.0", "--priority", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The envelope sender is the bare address, without the display name given in --from.
  EXPECT_EQ(messages[0].mailFrom, "mei@example.com");
  EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"bo@example.com"});
  EXPECT_EQ(
      Check(messages[0], {"--subject", "Lunch", "--from-name", "Mei Lin", "--from-address",
                          "mei@example.com", "--to", "bo@example.com", "--header",
                          "X-Mailer=Hongyan 1.0", "--header", "X-Priority=1", "--body-file", body}),
      "");
}

TEST_F(SendTest, Big5TextAndTwoAttachments) {
  SmtpServer server;
  std::string binary;
  // A 70,000-byte binary attachment whose bytes are computed from the index and masked to 0..255.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919 + i / 256) & 0xFF);
  const std::string binaryPath = dir_.WriteFile("data.bin", binary);
  // A Chinese file name, and text whose Big5 second bytes include "\" and "@" (許, 功).
  const std::string chineseName = "\xe5\xa0\xb1\xe5\x91\x8a.txt";  // 報告.txt
  const std::string chinesePath =
      dir_.WriteFile(chineseName, "\xe5\xa0\xb1\xe5\x91\x8a\xe5\x85\xa7\xe5\xae\xb9\n");
  const std::string subject =
      "\xe6\x9c\x83\xe8\xad\xb0\xe8\xa8\x98\xe9\x8c\x84 \xe8\xa8\xb1\xe5\x8a\x9f";
  const std::string name = "\xe6\x9e\x97\xe7\xbe\x8e";        // 林美
  const std::string mailer = "\xe9\xb4\xbb\xe9\x9b\x81 2.0";  // 鴻雁 2.0
  const std::string body =
      dir_.WriteFile("body.txt",
                     "\xe5\x90\x84\xe4\xbd\x8d\xe5\xa5\xbd\xef\xbc\x9a\n\n\xe8\xa8\xb1\xe5\x8a\x9f"
                     "\xe8\xab\x8b\xe7\x9c\x8b\xe9\x99\x84\xe4\xbb\xb6\xe3\x80\x82\n");
  const SendResult run =
      Send(server, {"--from", name + " <mei@example.com>", "--to", "bo@example.com; al@example.com",
                    "--subject", subject, "--body-file", body, "--attach", binaryPath, "--attach",
                    chinesePath, "--mailer", mailer});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"bo@example.com", "al@example.com"}));
  EXPECT_EQ(Check(messages[0], {"--subject", subject, "--from-name", name, "--to", "bo@example.com",
                                "--to", "al@example.com", "--body-file", body, "--attachment",
                                "data.bin=" + binaryPath, "--attachment",
                                chineseName + "=" + chinesePath, "--header", "X-Mailer=" + mailer}),
            "");
  // Every header, the X-Mailer line too, is 7-bit: the Chinese goes in encoded words.
  const std::string& data = messages[0].data;
  // The header block ends at the first empty line, CRLF CRLF.
  const std::string headers = data.substr(0, data.find("\r\n\r\n"));
  EXPECT_TRUE(std::all_of(headers.begin(), headers.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  })) << headers;
  // The X-Mailer value goes in a Big5 encoded word with the B (base64) encoding.
  EXPECT_THAT(headers, ::testing::HasSubstr("\r\nX-Mailer: =?Big5?B?"));
}

TEST_F(SendTest, AttachmentsInUuMode) {
  SmtpServer server;
  std::string binary;
  // 5,000 binary bytes computed from the index, for the uuencoded part.
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>(i * 31);
  const std::string binaryPath = dir_.WriteFile("data.bin", binary);
  // A text attachment with a line that starts with a dot, inside the uuencoded output.
  const std::string textPath = dir_.WriteFile("notes.txt", "line one\n.line two\n");
  const std::string body = dir_.WriteFile("body.txt", "Files below.\n");
  const SendResult run = Send(server, {"--from", "mei@example.com", "--to", "bo@example.com",
                                       "--subject", "uu", "--encoding", "uue", "--body-file", body,
                                       "--attach", binaryPath, "--attach", textPath});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // --uu makes the judge expect uuencoded attachments in the text rather than MIME parts.
  EXPECT_EQ(Check(messages[0], {"--uu", "--body-file", body, "--attachment",
                                "data.bin=" + binaryPath, "--attachment", "notes.txt=" + textPath}),
            "");
}

TEST_F(SendTest, BodyLinesThatBeginWithAFullStopArriveAsWritten) {
  SmtpServer server;
  // From standard input; "." alone would end the message text if it were not doubled.
  const std::string text = ".\n..two\n.three\nlast\n";
  const std::string body = dir_.WriteFile("body.txt", text);
  // The text goes in on standard input; the body file is only for the judge's comparison.
  const SendResult run = Send(
      server, {"--from", "mei@example.com", "--to", "bo@example.com", "--subject", "dots"}, text);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Check(messages[0], {"--body-file", body}), "");
}

TEST_F(SendTest, BlindCopiesAreNamedToTheServerOnly) {
  SmtpServer server;
  const SendResult run =
      Send(server,
           {"--from", "mei@example.com", "--to", "bo@example.com", "--cc", "cc@example.com",
            "--bcc", "hidden@example.com, h2@example.com", "--subject", "bcc"},
           "hi\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The envelope lists To, then Cc, then both blind copies, which were given together in one
  // comma-separated --bcc.
  EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"bo@example.com", "cc@example.com",
                                                          "hidden@example.com", "h2@example.com"}));
  EXPECT_EQ(
      Check(messages[0], {"--to", "bo@example.com", "--cc", "cc@example.com", "--absent", "Bcc"}),
      "");
  // The blind copies reach the server only in RCPT TO; the message data never names them.
  EXPECT_EQ(messages[0].data.find("hidden@example.com"), std::string::npos);
}

TEST_F(SendTest, LoginWithAPrivatePasswordFile) {
  SmtpServerOptions options = WithLogin();
  // The server accepts mail only after a login, so a delivered message proves the login worked.
  options.requireAuth = true;
  SmtpServer server(options);
  // Mode 0600; the trailing newline is not taken as part of the password, since the login
  // succeeds.
  const std::string passwordFile = dir_.WriteFile("password", std::string(kPassword) + "\n", 0600);
  const SendResult run = Send(server,
                              {"--user", kUser, "--password-file", passwordFile, "--verbose",
                               "--from", "mei@example.com", "--to", "bo@example.com"},
                              "hi\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].authUser, kUser);
  // The dialogue is shown, the two login lines masked.
  EXPECT_NE(run.err.find("C: AUTH LOGIN\nS: 334"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("C: ****\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("bWVp"), std::string::npos) << run.err;  // base64 of the user name
  EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("C: QUIT"), std::string::npos) << run.err;
}

TEST_F(SendTest, ServerAndLoginFromTheSettingsFile) {
  SmtpServerOptions options = WithLogin();
  options.requireAuth = true;
  SmtpServer server(options);
  // Host, port, user and password all come from this file, so the sender is run through RunProcess
  // directly rather than through Send, which would add --host and --port.
  const std::string text =
      "[Connection]\nServerHost=127.0.0.1\nServerPort=" + std::to_string(server.Port()) +
      "\nLoginUser=" + kUser + "\nLoginPassword=" + kPassword + "\n";
  for (const int mode : {0600, 0644}) {
    const std::string settings = dir_.WriteFile("settings.ini", text, mode);
    // chmod sets the wanted mode explicitly, whatever mode the earlier write left on the same
    // path.
    chmod(settings.c_str(), mode);
    SendResult run;
    run.status =
        RunProcess({std::string(HONGYAN_BINARY_DIR) + "/hongyan-send", "--settings", settings,
                    "--timeout", "20000", "--from", "mei@example.com", "--to", "bo@example.com"},
                   "hi\n", run.out, run.err);
    // Only the 0600 file is used. Under 0644 the run ends with 1, says why, and never echoes the
    // password.
    if (mode == 0600) {
      ASSERT_EQ(run.status, 0) << run.err;
    } else {
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("other users can read"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.err;
    }
  }
  const auto messages = server.Messages();
  // Only the 0600 run delivered a message.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].authUser, kUser);
}

TEST_F(SendTest, FailuresExitWithOneAndDeliverNothing) {
  SmtpServerOptions options = WithLogin();
  // The server refuses this one recipient, so the "refused recipient" case fails in the middle of
  // the RCPT commands.
  options.refuseRcpt = {"nobody@example.com"};
  SmtpServer server(options);
  const std::string wrongPassword = dir_.WriteFile("wrong", "guess\n", 0600);
  const std::string sharedPassword = dir_.WriteFile("shared", std::string(kPassword) + "\n", 0644);
  const std::string missing = dir_.Path() + "/missing.pdf";
  // A body already in Big5 would come out as question marks: it is refused instead.
  const std::string big5Body = dir_.WriteFile("big5.txt", "\xa4\xa4\xa4\xe5\n");
  // A file whose name the header block cannot carry.
  const std::string tabName = dir_.WriteFile("a\tb.txt", "text\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // part of what standard error must say
    bool connects;      // whether the server is reached (and then left with QUIT)
  } cases[] = {
      {"refused recipient",
       {"--to", "bo@example.com, nobody@example.com, al@example.com"},
       "Recipient address rejected",
       true},
      {"wrong password", {"--user", kUser, "--password-file", wrongPassword}, "(535)", true},
      {"password file others can read",
       {"--user", kUser, "--password-file", sharedPassword},
       "can be read by other users",
       false},
      {"missing attachment", {"--attach", missing}, missing, false},
      {"line break in a recipient's address",
       {"--to", "bo@example.com\r\nDATA"},
       "header \"To\"",
       false},
      {"control character in a blind copy's address",
       {"--bcc", "bo@example.com\r\nDATA"},
       "control character",
       true},
      {"body that is not UTF-8", {"--body-file", big5Body}, "not UTF-8", false},
      {"line break in the subject", {"--subject", "one\ntwo"}, "header \"Subject\"", false},
      {"attachment name the header cannot carry",
       {"--attach", tabName},
       "Control character in attachment file name",
       false},
  };
  for (const Case& c : cases) {
    // --verbose makes the dialogue visible, so "S: 220" shows whether the server was reached. A
    // default --to is added unless the case supplies its own first.
    std::vector<std::string> args = {"--verbose", "--from", "mei@example.com"};
    if (c.args[0] != "--to") args.insert(args.end(), {"--to", "bo@example.com"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const SendResult run = Send(server, args, "hi\n");
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << ": " << run.err;
    // A line break in --to is refused before connecting as a bad To header. The same in --bcc,
    // which makes no header, is refused only after the session opens, like the refused recipient
    // and the wrong password.
    EXPECT_EQ(run.err.find("S: 220") != std::string::npos, c.connects) << c.name << ": " << run.err;
    // A session that was opened is closed with QUIT after the refusal.
    EXPECT_EQ(run.err.find("C: QUIT") != std::string::npos, c.connects)
        << c.name << ": " << run.err;
  }
  // None of the cases delivers anything.
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(SendTest, UsageErrorsExitWithTwo) {
  SmtpServer server;
  // Each case is a usage error ending with status 2. The cases are: a port above 65535, a priority
  // below 1, --user without --password-file, a HELO name with a line break, --subject without a
  // value, and a subject that is not UTF-8.
  const std::vector<std::vector<std::string>> cases = {
      {"--to", "bo@example.com"},     // no sender
      {"--from", "mei@example.com"},  // no recipient
      {"--from", "mei@example.com", "--to", "bo@example.com", "--bogus"},
      {"--from", "mei@example.com", "--to", "bo@example.com", "--port", "70000"},
      {"--from", "mei@example.com", "--to", "bo@example.com", "--encoding", "binhex"},
      {"--from", "mei@example.com", "--to", "bo@example.com", "--priority", "0"},
      {"--from", "mei@example.com", "--to", "bo@example.com", "--timeout", "soon"},
      {"--from", "mei@example.com", "--to", "bo@example.com", "--user", "mei"},
      {"--from", "mei@example.com", "--to", "bo@example.com", "--helo", "a\r\nRSET"},
      {"--from", "mei@example.com", "--to", "bo@example.com", "--subject"},
      {"--from", "mei@example.com", "--to", "bo@example.com", "--subject", "\xa4\xa4\xa4\xe5"},
  };
  for (const auto& args : cases) {
    const SendResult run = Send(server, args, "hi\n");
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args) << ": " << run.err;
    // Every usage error names the program in its message.
    EXPECT_NE(run.err.find("hongyan-send: "), std::string::npos);
  }
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(SendTest, OptionValuesInlineOrInTheNextArgument) {
  SmtpServer server;
  const std::string notes = dir_.WriteFile("notes.txt", "notes\n");
  // "--name=value" splits at the first "="; the argument after an option that takes a value is
  // that value, even when it looks like an option.
  const SendResult run = Send(server,
                              {"--from=mei@example.com", "--to", "bo@example.com",
                               "--subject=1+1=2", "--mailer", "--help", "--attach=" + notes},
                              "hi\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"bo@example.com"}));
  EXPECT_EQ(
      Check(messages[0], {"--from-address", "mei@example.com", "--subject", "1+1=2", "--header",
                          "X-Mailer=--help", "--attachment", "notes.txt=" + notes}),
      "");
}

// --help and --version end the run with status 0 even beside invalid values (port 0, encoding
// binhex), and nothing is sent.
TEST_F(SendTest, HelpAndVersionAnswerBeforeAnythingIsChecked) {
  SmtpServer server;
  const struct {
    std::vector<std::string> args;
    const char* out;  // how standard output begins
  } cases[] = {
      {{"--help"}, "Usage: hongyan-send [OPTION]..."},
      {{"--port", "0", "--help"}, "Usage: hongyan-send [OPTION]..."},
      {{"--version", "--encoding", "binhex"}, "hongyan-send "},
  };
  for (const auto& c : cases) {
    const SendResult run = Send(server, c.args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(c.args) << ": " << run.err;
    // rfind(c.out, 0) == 0 is a prefix test: standard output must begin with the expected text.
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
  }
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(SendTest, UsageErrorsSayWhatIsWrong) {
  SmtpServer server;
  const struct {
    std::vector<std::string> args;
    const char* error;  // what standard error says after "hongyan-send: "
  } cases[] = {
      {{"--verbose=yes"}, "--verbose takes no value\n"},
      {{"--bogus=1"}, "unknown argument: --bogus\n"},
      {{"-v=1"}, "unknown argument: -v=1\n"},
      {{"--subject"}, "--subject needs a value\n"},
      {{"--encoding=binhex"}, "--encoding must be mime, uue or xxe, not \"binhex\"\n"},
      {{"--priority=6"}, "--priority must be a number from 1 to 5, not \"6\"\n"},
      {{"--port", "0"}, "--port must be a number from 1 to 65535, not \"0\"\n"},
      {{"--password-file", "pw"}, "--password-file needs a user name"},
      {{"--user", "mei"}, "--user needs --password-file"},
      // Checked before the password file is looked at.
      {{"--user", "mei", "--password-file", "pw", "--no-ehlo"}, "--no-ehlo cannot log in"},
      {{"--to", ",;"}, "no recipient address in --to, --cc or --bcc\n"},
  };
  for (const auto& c : cases) {
    // Each case gets a sender, and a default --to unless it gives its own --to first, so that only
    // the intended mistake remains.
    std::vector<std::string> args = {"--from", "mei@example.com"};
    if (c.args[0] != "--to") args.insert(args.end(), {"--to", "bo@example.com"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const SendResult run = Send(server, args, "hi\n");
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args) << ": " << run.err;
    EXPECT_NE(run.err.find(std::string("hongyan-send: ") + c.error), std::string::npos) << run.err;
  }
  EXPECT_TRUE(server.Messages().empty());
}

// All --to, --cc and --bcc options add up, in two forms, "--name value" and "--name=value".
TEST_F(SendTest, EveryRecipientOptionCountsAndASingleValuedOneGivenTwiceIsAMistake) {
  SmtpServer server;
  std::vector<std::string> args = {"--from",
                                   "mei@example.com",
                                   "--to",
                                   "a@example.com",
                                   "--to",
                                   "b@example.com, c@example.com",
                                   "--cc",
                                   "d@example.com",
                                   "--cc=e@example.com",
                                   "--bcc",
                                   "f@example.com",
                                   "--bcc",
                                   "g@example.com"};
  std::vector<std::string> expected = {"a@example.com", "b@example.com", "c@example.com",
                                       "d@example.com", "e@example.com", "f@example.com",
                                       "g@example.com"};
  for (int i = 0; i < 10; ++i) {
    const std::string address = "r" + std::to_string(i) + "@example.com";
    args.insert(args.end(), {"--to", address});
    // The ten --to addresses come last in the arguments but go in the envelope right after a, b
    // and c, before the --cc addresses. For i = 0 the insert is at index 3, so the final order is
    // a, b, c, r0 to r9, d, e, f, g.
    expected.insert(expected.begin() + 3 + i, address);
  }
  const SendResult run = Send(server, args, "hi\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcptTo, expected);
  // The header names every --to and --cc recipient too, in order, and no blind copy.
  std::vector<std::string> judged = {"--absent",      "Bcc",  "--cc",
                                     "d@example.com", "--cc", "e@example.com"};
  // The first 13 expected addresses are the 3 + 10 given with --to.
  for (size_t i = 0; i < 13; ++i) judged.insert(judged.end(), {"--to", expected[i]});
  EXPECT_EQ(Check(messages[0], judged), "");

  const struct {
    std::vector<std::string> args;
    const char* error;
  } repeated[] = {
      {{"--subject", "one", "--subject", "two"}, "--subject is given more than once"},
      {{"--from", "x@example.com"}, "--from is given more than once"},
      {{"--body-file=a", "--body-file", "b"}, "--body-file is given more than once"},
      {{"--port", "25"}, "--port is given more than once"},
  };
  for (const auto& c : repeated) {
    std::vector<std::string> bad = {"--from", "mei@example.com", "--to", "bo@example.com"};
    // The server's port is passed once here, so Send adds no default, and the case's "--port 25"
    // is the second one.
    if (c.args[0] == "--port") bad.insert(bad.end(), {"--port", std::to_string(server.Port())});
    bad.insert(bad.end(), c.args.begin(), c.args.end());
    const SendResult refused = Send(server, bad, "hi\n");
    EXPECT_EQ(refused.status, 2) << ::testing::PrintToString(bad) << ": " << refused.err;
    EXPECT_NE(refused.err.find(std::string("hongyan-send: ") + c.error), std::string::npos)
        << refused.err;
  }
  // Only the first, valid run delivered; each repeated option was refused.
  EXPECT_EQ(server.Messages().size(), 1u);
}

namespace {

// The charset of the message's text, from --charset, the Charset setting, or the text itself:
// what a strict reader (no charset guessed) shows is what was typed.
TEST_F(SendTest, TextThatTheCodePageCannotHoldGoesInUtf8) {
  // `charset` is the charset the strict reader must find on the text. Under zh_TW, text Big5
  // cannot hold goes in UTF-8, and --charset auto outweighs the Charset=UTF-8 setting.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string settings;  // the settings file's text
    std::string subject, body, fileName, charset;
  } cases[] = {
      {"an emoji on zh_TW", {}, "", "會議記錄 😀", "各位好 🎉\n.第二行\n", "報告😀.txt", "utf-8"},
      {"a Hong Kong character", {}, "", "咁㗎", "係㗎\n", "a.txt", "utf-8"},
      {"Big5 holds it", {}, "", "會議記錄 許功", "各位好\n", "報告.txt", "big5"},
      {"--charset UTF-8", {"--charset", "UTF-8"}, "", "會議記錄", "各位好\n", "報告.txt", "utf-8"},
      {"the Charset setting", {}, "Charset=utf-8\n", "會議記錄", "各位好\n", "報告.txt", "utf-8"},
      {"--charset over the setting",
       {"--charset", "auto"},
       "Charset=UTF-8\n",
       "會議記錄",
       "各位好\n",
       "報告.txt",
       "big5"},
  };
  std::string sha, shaErr;
  // The SHA-256 of "attached\n" as hex; substr(0, 64) drops the line break that print adds.
  ASSERT_EQ(RunProcess({HONGYAN_TEST_PYTHON, "-c",
                        "import hashlib; print(hashlib.sha256(b'attached\\n').hexdigest())"},
                       "", sha, shaErr),
            0);
  sha = sha.substr(0, 64);
  for (const Case& c : cases) {
    SmtpServer server;
    // The settings file is rewritten for each case with that case's extra lines.
    const std::string settings = dir_.WriteFile("charset.ini", "[Connection]\n" + c.settings);
    const std::string file = dir_.WriteFile(c.fileName, "attached\n");
    std::vector<std::string> args = {"--settings", settings,         "--locale",
                                     "zh_TW",      "--from",         "林美 <mei@example.com>",
                                     "--to",       "bo@example.com", "--subject",
                                     c.subject,    "--attach",       file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const SendResult run = Send(server, args, c.body);
    ASSERT_EQ(run.status, 0) << c.name << run.err;
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u) << c.name;
    // The final line break is dropped and each remaining one becomes the two characters "\n". The
    // search goes on at at + 2, past the two just inserted; for example "a\nb\n" becomes "a\\nb".
    std::string text = c.body.substr(0, c.body.size() - 1);
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
      text.replace(at, 1, "\\n");
    }
    const std::string expect = dir_.WriteFile(
        "expect", "subject\t" + c.subject + "\nmailbox\tFrom\t林美\tmei@example.com\ntext\t" +
                      text + "\ncharset\t" + c.charset + "\nfile\t" + c.fileName + "\t9\t" + sha +
                      "\n");
    std::string out, err;
    ASSERT_EQ(
        RunProcess({HONGYAN_TEST_PYTHON, std::string(HONGYAN_TEST_TOOLS) + "/strict_reader.py",
                    "--expect", expect, messages[0].path},
                   "", out, err),
        0)
        << err;
    EXPECT_EQ(out, "") << c.name;
  }
}

// big5 is not accepted as a --charset value, even though the previous test shows Big5 chosen on
// its own; the run ends with status 2 and nothing is sent.
TEST_F(SendTest, AnUnknownCharsetIsAUsageError) {
  SmtpServer server;
  const SendResult run =
      Send(server, {"--from", "mei@example.com", "--to", "bo@example.com", "--charset", "big5"},
           "body\n");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("--charset"), std::string::npos) << run.err;
  EXPECT_TRUE(server.Messages().empty());
}

}  // namespace
