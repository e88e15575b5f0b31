// The command line and the connection settings a connect takes.

#include <gtest/gtest.h>

#include "app/StartOptions.h"
#include "platform/Exceptions.h"
#include "support/SmtpServer.h"

namespace {

// Runs the action and returns the message of the Exception it throws, or "(no error)" when it
// throws none, so a missing refusal shows up as a mismatched message. Other exception types
// propagate.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& error) {
    return error.Message();
  }
  return "(no error)";
}

}  // namespace

// Each option is accepted both as "--name value" and as "--name=value", and both spellings must
// parse alike.
TEST(StartOptions, ParsesBothSpellingsOfEveryOption) {
  const TStartOptions a = ParseCommandLine({"--host", "smtp.example", "--port", "2525", "--user",
                                            "mei", "--locale", "zh_CN", "--settings", "/x.ini"});
  const TStartOptions b = ParseCommandLine(
      {"--host=smtp.example", "--port=2525", "--user=mei", "--locale=zh_CN", "--settings=/x.ini"});
  for (const TStartOptions& o : {a, b}) {
    EXPECT_EQ(o.Host.value_or(""), "smtp.example");
    EXPECT_EQ(o.Port.value_or(0), 2525);
    EXPECT_EQ(o.User.value_or(""), "mei");
    EXPECT_EQ(o.Locale.value_or(""), "zh_CN");
    EXPECT_EQ(o.SettingsFile, "/x.ini");
    EXPECT_FALSE(o.Help);
  }
  // An empty command line leaves every optional field unset.
  const TStartOptions none = ParseCommandLine({});
  EXPECT_FALSE(none.Host || none.Port || none.User || none.Locale);
  EXPECT_TRUE(ParseCommandLine({"--help"}).Help);
}

TEST(StartOptions, RefusesWhatItCannotTake) {
  // The port must be a whole number from 1 to 65535, and trailing characters are refused. A
  // password is never taken on the command line, and a bare word is refused.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--port", "0"}, "The port \"0\" is not a number from 1 to 65535."},
      {{"--port=65536"}, "The port \"65536\" is not a number from 1 to 65535."},
      {{"--port", "25x"}, "The port \"25x\" is not a number from 1 to 65535."},
      {{"--host"}, "The option --host needs a value."},
      {{"--password", "secret"}, "Unknown argument \"--password\"."},
      {{"extra"}, "Unknown argument \"extra\"."},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(ErrorOf([&given = args] { ParseCommandLine(given); }), message);
  }
}

TEST(ConnectionSettings, CommandLineWinsOverTheFile) {
  TempDir dir;
  const std::string file = dir.WriteFile(
      "h.ini", "[Connection]\nServerHost=file.example\nServerPort=587\nLoginUser=file-user\n");
  TStartOptions options;
  options.SettingsFile = file;
  // With no options set, every value comes from the file.
  THongyanSettings s = ConnectionSettings(options);
  EXPECT_EQ(s.ServerHost, "file.example");
  EXPECT_EQ(s.ServerPort, 587);
  EXPECT_EQ(s.LoginUser, "file-user");

  // Each command-line value set replaces the file's value for that field only.
  options.Host = "127.0.0.1";
  options.Port = 2525;
  options.User = "cli-user";
  s = ConnectionSettings(options);
  EXPECT_EQ(s.ServerHost, "127.0.0.1");
  EXPECT_EQ(s.ServerPort, 2525);
  EXPECT_EQ(s.LoginUser, "cli-user");
}

TEST(ConnectionSettings, RefusesWithAClearMessage) {
  TempDir dir;
  const std::string exposed =
      dir.WriteFile("open.ini", "[Connection]\nServerHost=h\nLoginPassword=secret\n", 0644);
  const std::string noHost = dir.WriteFile("nohost.ini", "[Connection]\nServerPort=25\n", 0600);
  TStartOptions options;

  options.SettingsFile = exposed;
  const std::string refused = ErrorOf([&] { ConnectionSettings(options); });
  EXPECT_NE(refused.find(exposed), std::string::npos) << refused;
  EXPECT_EQ(refused.find("secret"), std::string::npos) << "the password itself is never shown";
  options.Host = "127.0.0.1";  // another server does not make the exposed password acceptable
  EXPECT_EQ(ErrorOf([&] { ConnectionSettings(options); }), refused);

  // Reset so the exposed file and the host set above do not carry over.
  options = TStartOptions();
  options.SettingsFile = noHost;
  EXPECT_EQ(ErrorOf([&] { ConnectionSettings(options); }),
            "No mail server is set: give ServerHost in \"" + noHost +
                "\" or start the program with --host.");

  // A missing settings file is an error naming the file, unlike StartLocale below.
  options.SettingsFile = dir.Path() + "/missing.ini";
  EXPECT_NE(ErrorOf([&] { ConnectionSettings(options); }).find("missing.ini"), std::string::npos);
}

TEST(StartLocale, CommandLineThenFileThenNone) {
  TempDir dir;
  TStartOptions options;
  options.SettingsFile = dir.WriteFile("l.ini", "[Connection]\nLocale=ja_JP\n");
  EXPECT_EQ(StartLocale(options), "ja_JP");
  options.Locale = "zh_HK";
  EXPECT_EQ(StartLocale(options), "zh_HK");
  options = TStartOptions();
  options.SettingsFile = dir.Path() + "/missing.ini";
  // A missing file gives an empty locale rather than an error.
  EXPECT_EQ(StartLocale(options), "");
}
