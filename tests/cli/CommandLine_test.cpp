// hongyan-send's command lines read without running the program: the option mode's options, the
// merge of options and settings file, and the sendmail mode's arguments. Each table gives argument
// lists and what they ask for, or the usage error they get.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/SendSecurity.h"
#include "cli/SendmailMode.h"
#include "cli/hongyan-send.h"

namespace {

using hongyan_send::Options;
using hongyan_send::ParseOptions;
using hongyan_send::ParseSendmailArguments;
using hongyan_send::SendmailCall;
using hongyan_send::ServerChoice;
using hongyan_send::ServerFor;
using hongyan_send::UsageError;

// A command line as main() gets it: the program's name, then `args`.
class CommandLine {
 public:
  // The program name goes first, as in main's argv. argv_ points into the strings' own buffers and
  // ends with a null pointer, so args_ must stay unchanged while argv() is in use.
  explicit CommandLine(std::vector<std::string> args, std::string program = "hongyan-send")
      : args_(std::move(args)) {
    args_.insert(args_.begin(), std::move(program));
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
  }
  // Counts the program name but not the trailing null pointer.
  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

Options Parse(std::vector<std::string> args) {
  // The CommandLine lives until ParseOptions returns, which keeps the argv pointers valid during
  // the call.
  CommandLine line(std::move(args));
  return ParseOptions(line.argc(), line.argv());
}

// The usage error a command line gets; empty when it is read.
std::string ParseError(std::vector<std::string> args) {
  // Only UsageError is caught. Any other exception ends the test.
  try {
    Parse(std::move(args));
  } catch (const UsageError& e) {
    return e.Message();
  }
  return std::string();
}

TEST(OptionMode, ValuesGoWhereTheirOptionSays) {
  // "a@x, b@x" stays a single --to entry, not split on the comma. An empty --subject is a value.
  // The final --from takes "--to" as its value.
  const Options o = Parse({"--host", "mail.example.com", "--port=2525", "--to", "a@x, b@x",
                           "--to=c@x", "--attach", "one", "--attach", "two", "--subject", "",
                           "--no-ehlo", "--verbose", "--from", "--to"});
  EXPECT_EQ(o.host, "mail.example.com");
  // The port is kept as text here; its range is checked later, by ServerFor.
  EXPECT_EQ(o.port, "2525");
  EXPECT_EQ(o.to, (std::vector<std::string>{"a@x, b@x", "c@x"}));
  EXPECT_EQ(o.attachments, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(o.subject, "");
  EXPECT_TRUE(o.noEhlo);
  EXPECT_TRUE(o.verbose);
  EXPECT_FALSE(o.help);
  // A value is taken as it stands, even one that looks like an option.
  EXPECT_EQ(o.from, "--to");
  // What is left out keeps its default.
  EXPECT_EQ(o.encoding, "mime");
  EXPECT_FALSE(o.user.has_value());
  // No single-value option was given twice, so nothing is noted.
  EXPECT_TRUE(o.repeated.empty());
}

TEST(OptionMode, ARepeatedSingleValueIsNotedNotDropped) {
  const struct {
    std::vector<std::string> args;
    std::string repeated;
  } cases[] = {
      {{"--host", "a", "--host=b"}, "--host"},
      {{"--subject", "a", "--from", "x", "--subject", "b", "--from", "y"}, "--subject"},
      {{"--to", "a", "--to", "b", "--cc", "c", "--cc", "d"}, ""},  // lists repeat
      {{"--verbose", "--verbose"}, ""},                            // so do flags
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.args).repeated, c.repeated) << ::testing::PrintToString(c.args);
  }
  // A repeat still takes effect: the last value wins.
  EXPECT_EQ(Parse({"--host", "a", "--host", "b"}).host, "b");
}

TEST(OptionMode, MistakesAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--hots", "a"}, "unknown argument: --hots"},
      {{"-t"}, "unknown argument: -t"},
      {{"stray"}, "unknown argument: stray"},
      {{"--host"}, "--host needs a value"},
      {{"--to", "a", "--attach"}, "--attach needs a value"},
      {{"--verbose=yes"}, "--verbose takes no value"},
      {{"--help=1"}, "--help takes no value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseError(c.args), c.error) << ::testing::PrintToString(c.args);
  }
}

// ---- the options and the settings file ----

THongyanSettings Settings() {
  // A host and port but no user, so by default no login is chosen.
  THongyanSettings settings;
  settings.ServerHost = "settings.example.com";
  settings.ServerPort = 587;
  return settings;
}

std::string ServerError(std::vector<std::string> args, const THongyanSettings& settings) {
  // Parse is inside the try, so a parse error is also returned as the message.
  try {
    ServerFor(Parse(std::move(args)), settings);
  } catch (const UsageError& e) {
    return e.Message();
  }
  return std::string();
}

TEST(SettingsMerge, TheOptionWinsOverTheSetting) {
  const ServerChoice fromSettings = ServerFor(Parse({}), Settings());
  EXPECT_EQ(fromSettings.host, "settings.example.com");
  EXPECT_EQ(fromSettings.port, 587);
  // With no --timeout given, the timeout is 120000. An explicit 0 is accepted below.
  EXPECT_EQ(fromSettings.timeout, 120000);
  EXPECT_FALSE(fromSettings.login);

  const ServerChoice fromOptions =
      ServerFor(Parse({"--host", "127.0.0.1", "--port", "2525", "--timeout", "0"}), Settings());
  EXPECT_EQ(fromOptions.host, "127.0.0.1");
  EXPECT_EQ(fromOptions.port, 2525);
  EXPECT_EQ(fromOptions.timeout, 0);

  // A login needs a user and a secret, from either side.
  THongyanSettings withLogin = Settings();
  withLogin.LoginUser = "mei";
  withLogin.LoginPassword = "secret";
  EXPECT_TRUE(ServerFor(Parse({}), withLogin).login);
  // --user replaces the settings' user while keeping its password, and the login stays.
  EXPECT_EQ(ServerFor(Parse({"--user", "bo"}), withLogin).user, "bo");
  THongyanSettings commandOnly = Settings();
  commandOnly.PasswordCommand = "pass show mail";
  // A password command from the settings counts as the secret, but only when a user is given.
  EXPECT_TRUE(ServerFor(Parse({"--user", "bo"}), commandOnly).login);
  EXPECT_FALSE(ServerFor(Parse({}), commandOnly).login);  // no user: no login
}

TEST(SettingsMerge, ChoicesThatDoNotFitAreUsageErrors) {
  THongyanSettings noHost = Settings();
  noHost.ServerHost.clear();
  THongyanSettings withLogin = Settings();
  withLogin.LoginUser = "mei";
  withLogin.LoginPassword = "secret";
  const struct {
    std::vector<std::string> args;
    THongyanSettings settings;
    std::string error;  // the start of the usage error
  } cases[] = {
      {{}, noHost, "no server: give --host"},
      {{"--port", "0"}, Settings(), "--port must be a number from 1 to 65535, not \"0\""},
      {{"--port", "25x"}, Settings(), "--port must be a number"},
      {{"--timeout", "-1"}, Settings(), "--timeout must be a number from 0"},
      {{"--helo", "my host"}, Settings(), "--helo must be one word without controls"},
      {{"--user", "a", "--password-file", "f", "--password-command", "c"},
       Settings(),
       "give --password-file or --password-command, not both"},
      {{"--password-file", "f"}, Settings(), "--password-file needs a user name"},
      {{"--user", "a"}, Settings(), "--user needs --password-file or --password-command"},
      {{"--no-ehlo"}, withLogin, "--no-ehlo cannot log in"},
  };
  for (const auto& c : cases) {
    const std::string error = ServerError(c.args, c.settings);
    // rfind with position 0 checks that the message starts with the expected text. A call that
    // throws nothing returns empty and fails unless the expected text is empty.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << ::testing::PrintToString(c.args) << ": " << error;
  }
}

TEST(SettingsMerge, SessionValuesComeFromTheOptionElseTheSetting) {
  THongyanSettings settings = Settings();
  settings.Security = "starttls";
  settings.Auth = "plain";
  settings.CAFile = "/etc/ca.pem";
  settings.TlsFingerprint = "AB:CD";
  settings.PasswordCommand = "pass mail";
  // Empty options leave every session value to the settings.
  const TSessionSettings fromFile = MergeSession(SecurityOptions{}, settings);
  EXPECT_EQ(fromFile.frontEnd, TSessionFrontEnd::sfSendCommand);
  EXPECT_EQ(fromFile.security, "starttls");
  EXPECT_EQ(fromFile.auth, "plain");
  EXPECT_EQ(fromFile.caFile, "/etc/ca.pem");
  EXPECT_EQ(fromFile.tlsFingerprint, "AB:CD");
  EXPECT_EQ(fromFile.passwordCommand, "pass mail");

  // An option given empty still wins: it clears the setting.
  const SecurityOptions options{"tls", "", "EF:01", "xoauth2", "token-cmd", "client.example"};
  const TSessionSettings merged = MergeSession(options, settings);
  EXPECT_EQ(merged.security, "tls");
  // The option's empty CA file wins, so the settings' /etc/ca.pem is dropped.
  EXPECT_EQ(merged.caFile, "");
  EXPECT_EQ(merged.tlsFingerprint, "EF:01");
  EXPECT_EQ(merged.auth, "xoauth2");
  EXPECT_EQ(merged.passwordCommand, "token-cmd");
  EXPECT_EQ(merged.heloName, "client.example");
  // The option's xoauth2 overrides the settings' plain.
  EXPECT_EQ(ChooseAuth(options, settings), atXOAuth2);
  EXPECT_EQ(PasswordCommandOf(options, settings), "token-cmd");
}

// ---- the sendmail mode ----

SendmailCall ParseSendmail(std::vector<std::string> args) {
  // Runs under the name "sendmail", as when installed in its place.
  CommandLine line(std::move(args), "sendmail");
  return ParseSendmailArguments(line.argc(), line.argv());
}

TEST(SendmailArguments, WhatEachCommandLineAsksFor) {
  const struct {
    std::vector<std::string> args;
    bool headerRecipients;
    bool dotIsText;
    std::optional<std::string> sender;
    std::vector<std::string> recipients;
    std::vector<std::string> serverOptions;
  } cases[] = {
      {{"-t", "-i"}, true, true, std::nullopt, {}, {}},
      {{"-ti"}, true, true, std::nullopt, {}, {}},
      {{"-oi", "bo@example.com"}, false, true, std::nullopt, {"bo@example.com"}, {}},
      {{"-oem", "bo@x"}, false, false, std::nullopt, {"bo@x"}, {}},  // other -o: ignored
      {{"-fme@x", "bo@x"}, false, false, "me@x", {"bo@x"}, {}},
      {{"-f", "me@x", "-r", "you@x", "bo@x"}, false, false, "you@x", {"bo@x"}, {}},
      {{"-F", "Mei Lin", "-N", "never", "-bm", "bo@x"}, false, false, std::nullopt, {"bo@x"}, {}},
      {{"--", "-t", "bo@x"}, false, false, std::nullopt, {"-t", "bo@x"}, {}},
      {{"-", "bo@x"}, false, false, std::nullopt, {"-", "bo@x"}, {}},
      {{"-t", "-v", "-C", "my.ini"},
       true,
       false,
       std::nullopt,
       {},
       {"--verbose", "--settings", "my.ini"}},
      {{"--host", "127.0.0.1", "--port=2525", "--no-ehlo", "-t"},
       true,
       false,
       std::nullopt,
       {},
       {"--host", "127.0.0.1", "--port=2525", "--no-ehlo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const SendmailCall call = ParseSendmail(c.args);
    EXPECT_EQ(call.headerRecipients, c.headerRecipients);
    EXPECT_EQ(call.dotIsText, c.dotIsText);
    EXPECT_EQ(call.sender, c.sender);
    EXPECT_EQ(call.recipients, c.recipients);
    EXPECT_EQ(call.serverOptions, c.serverOptions);
    EXPECT_FALSE(call.help || call.version);
  }
  // --help is noted even after other options.
  EXPECT_TRUE(ParseSendmail({"-t", "--help"}).help);
  EXPECT_TRUE(ParseSendmail({"--version"}).version);
}

TEST(SendmailArguments, MistakesAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-q"}, "unknown option: -q"},
      {{"-tq"}, "unknown option: -q"},
      {{"-bs"}, "-bs: only -bm (send a message) is supported"},
      {{"-t", "-f"}, "-f needs a value"},
      {{"-t", "--host"}, "--host needs a value"},
      {{"-t", "--subject", "hi"}, "--subject is not used with a finished message"},
      {{"-t", "--attach=a.txt"}, "--attach is not used with a finished message"},
      {{"-t", "--hots", "a"}, "unknown argument: --hots"},
  };
  for (const auto& c : cases) {
    std::string error;
    try {
      ParseSendmail(c.args);
    } catch (const UsageError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
  }
}

// Which mode a command line runs: the sendmail mode for short options, recipients or the name
// "sendmail"; the option mode for long options alone and for anything naming a message option.
TEST(SendmailArguments, TheModeACommandLineChooses) {
  // The program's base name counts, not its full path: /usr/sbin/sendmail picks the sendmail mode
  // even with --from and --to.
  const struct {
    std::vector<std::string> args;
    std::string program;
    bool sendmail;
  } cases[] = {
      {{"-t"}, "hongyan-send", true},
      {{"bo@example.com"}, "hongyan-send", true},
      {{"--host", "h", "bo@example.com"}, "hongyan-send", true},
      {{"--", "bo@x"}, "hongyan-send", true},
      {{}, "/usr/sbin/sendmail", true},
      {{"--from", "a@x", "--to", "b@x"}, "/usr/sbin/sendmail", true},
      {{}, "hongyan-send", false},
      {{"--host", "-t"}, "hongyan-send", false},  // "-t" is the value of --host
      {{"--from", "a@x", "--to", "b@x"}, "hongyan-send", false},
      {{"-t", "--subject", "s"}, "hongyan-send", false},
      {{"--hots", "-t"}, "hongyan-send", false},  // the option mode reports the mistake
      {{"-"}, "hongyan-send", false},
  };
  for (const auto& c : cases) {
    CommandLine line(c.args, c.program);
    EXPECT_EQ(hongyan_send::IsSendmailCall(line.argc(), line.argv()), c.sendmail)
        << c.program << " " << ::testing::PrintToString(c.args);
  }
}

}  // namespace
