/*
 * Covers the settings reader and the password sources. LoadSettings reads key=value lines with
 * keys in any case and values trimmed. It skips a BOM, comment lines and section headers, and
 * reports bad lines or out-of-range numbers with the file and line. A password in a file that
 * others can read only sets PasswordExposed; CheckPasswordNotExposed is the separate call that
 * refuses it. RunPasswordCommand takes the first line a shell command prints, and ReadSecretFile
 * the first line of a private file. Both refuse FIFOs, folders, devices and oversized files before
 * reading them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/Exceptions.h"
#include "platform/Settings.h"
#include "support/SmtpServer.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

TEST(Settings, ReadsTheConnectionKeys) {
  TempDir dir;
  // Exercised here: a BOM, a ";" comment, CRLF and LF endings, spaces around keys and values,
  // lower-case key names, and an unknown key (Other) that is ignored.
  const std::string path = dir.WriteFile("hongyan.ini",
                                         "\xEF\xBB\xBF; Hongyan\n[Connection]\r\n"
                                         "ServerHost = smtp.example.com.tw \n"
                                         "serverport=2525\nLoginUser=mei\nLocale=zh_TW\nOther=x\n"
                                         "charset = UTF-8\n",
                                         0644);
  const THongyanSettings s = LoadSettings(path);
  EXPECT_EQ(s.ServerHost, "smtp.example.com.tw");
  EXPECT_EQ(s.ServerPort, 2525);
  EXPECT_EQ(s.LoginUser, "mei");
  EXPECT_EQ(s.Locale, "zh_TW");
  EXPECT_EQ(s.Charset, "UTF-8");
  EXPECT_EQ(s.FilePath, path);
  // PasswordExposed stays false because no password is given, even though mode 0644 lets others
  // read the file.
  EXPECT_FALSE(s.PasswordExposed);
}

TEST(Settings, ReadsTheProtectionAndLoginKeys) {
  TempDir dir;
  const std::string path = dir.WriteFile("hongyan.ini",
                                         "[Connection]\nsecurity=starttls\nCAFile = /etc/ca.pem\n"
                                         "TlsFingerprint=AB:CD\nAUTH=xoauth2\n"
                                         "PasswordCommand=pass show mail | head -1\n",
                                         0644);
  const THongyanSettings s = LoadSettings(path);
  EXPECT_EQ(s.Security, "starttls");
  EXPECT_EQ(s.CAFile, "/etc/ca.pem");
  EXPECT_EQ(s.TlsFingerprint, "AB:CD");
  EXPECT_EQ(s.Auth, "xoauth2");
  EXPECT_EQ(s.PasswordCommand, "pass show mail | head -1");
  EXPECT_EQ(s.PasswordCommandTimeout, 30);  // not given: the default
  // t.ini has no [Connection] header, and its key is still read.
  EXPECT_EQ(
      LoadSettings(dir.WriteFile("t.ini", "PasswordCommandTimeout = 5\n")).PasswordCommandTimeout,
      5);
  // A command is no secret: the file may be readable by others.
  EXPECT_FALSE(s.PasswordExposed);
}

TEST(Settings, APasswordCommandGivesItsFirstLine) {
  const struct {
    const char* command;
    std::string secret;
  } cases[] = {
      {"printf 'tok3n\\nsecond line\\n'", "tok3n"},
      // A token longer than one read of the pipe.
      {"head -c 9000 /dev/zero | tr '\\0' x; echo; echo second", std::string(9000, 'x')},
      {"printf 'pw\\r\\n'", "pw"},
      {"printf 'no line break'", "no line break"},
      {"read x; echo \"[$x]\"", "[]"},  // standard input is empty
      {"echo \"$0\" >&2; echo ok", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunPasswordCommand(c.command), c.secret) << c.command;
}

TEST(Settings, AFailingPasswordCommandSaysSoAndShowsNothingItPrinted) {
  const struct {
    const char* command;
    const char* says;
  } cases[] = {
      // What the commands print ("hunter2") is not in their text.
      {"echo hunter$((1+1)); exit 3", "ended with status 3"},
      {"echo hunter$((1+1)); kill -9 $$", "was ended by signal 9"},
      {"true", "printed no password"},
      {"printf '\\nhunter%d\\n' 2", "printed no password"},
      {"/nonexistent/helper", "ended with status 127"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { RunPasswordCommand(c.command); },
                ThrowsMessage<Exception>(AllOf(HasSubstr("The password command \""),
                                               HasSubstr(c.says), Not(HasSubstr("hunter2")))))
        << c.command;
  }
}

TEST(Settings, MissingDefaultFileGivesDefaultsButANamedOneIsAnError) {
  TempDir dir;
  // Points the default lookup at an empty folder so that no settings file is found.
  setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  const THongyanSettings s = LoadSettings();
  // Unset at once, so later tests do not use the temporary folder.
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(s.ServerHost, "");
  // 25 is the port used when no file gives one.
  EXPECT_EQ(s.ServerPort, 25);
  EXPECT_EQ(s.FilePath, "");
  // A file named outright must exist.
  EXPECT_THROW(LoadSettings(dir.Path() + "/none.ini"), Exception);
}

TEST(Settings, BadLinesAndPortsNameTheFileAndLine) {
  TempDir dir;
  const struct {
    const char* text;
    int line;
  } cases[] = {
      {"ServerPort=0\n", 1},
      {"ServerPort=70000\n", 1},
      {"ServerPort=abc\n", 1},
      {"\nServerHost\n", 2},
      {"# note\n[Connection]\n; x=1\nServerHost=a\n = b\n", 5},
      {"\xEF\xBB\xBF[Connection]\r\nServerPort=25\r\nServerPort=\r\n", 3},
      {"ServerHost=a\n\nServerPort=abc", 3},  // the last line without its line break
      {"PasswordCommandTimeout=0\n", 1},
      {"PasswordCommandTimeout=3601\n", 1},
      {"ServerHost=a\npasswordcommandtimeout=30s\n", 2},
  };
  for (const auto& c : cases) {
    const std::string path = dir.WriteFile("bad.ini", c.text);
    EXPECT_THAT([&] { LoadSettings(path); },
                ThrowsMessage<Exception>(
                    AllOf(HasSubstr(path), HasSubstr("(line " + std::to_string(c.line) + ")"))))
        << c.text;
  }
}

TEST(Settings, APasswordOthersCanReadIsRefusedAndNeverShown) {
  TempDir dir;
  const std::string open = dir.WriteFile("open.ini", "LoginPassword=hunter2\n", 0644);
  const THongyanSettings exposed = LoadSettings(open);
  // Loading does not fail; it only records that the password could be read by others.
  EXPECT_TRUE(exposed.PasswordExposed);
  EXPECT_THAT([&] { CheckPasswordNotExposed(exposed); },
              ThrowsMessage<Exception>(AllOf(HasSubstr("chmod 600"), Not(HasSubstr("hunter2")))));
  const std::string closed = dir.WriteFile("closed.ini", "LoginPassword=hunter2\n", 0600);
  const THongyanSettings safe = LoadSettings(closed);
  EXPECT_EQ(safe.LoginPassword, "hunter2");
  EXPECT_NO_THROW(CheckPasswordNotExposed(safe));
}

TEST(Settings, SecretFilesMustBePrivate) {
  TempDir dir;
  // Only the first line is the secret, and its CR is dropped.
  EXPECT_EQ(ReadSecretFile(dir.WriteFile("pw", "s3cret\r\nignored\n", 0600)), "s3cret");
  // A file that its group can read (0640) is refused like one that anyone can read.
  EXPECT_THROW(ReadSecretFile(dir.WriteFile("pw2", "s3cret\n", 0640)), Exception);
  EXPECT_THROW(ReadSecretFile(dir.Path() + "/missing"), Exception);
}

// Settings and password files are refused, without waiting, when they are not regular files (a
// FIFO with no writer would hold the open forever; a folder would read as empty settings), and
// when they are larger than any such file is.
TEST(Settings, FilesThatAreNotRegularOrTooLargeAreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.Path() + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // 2 << 20 is 2097152 bytes, more than either reader accepts.
  const std::string huge = dir.WriteFile("huge", std::string(2 << 20, '#'), 0600);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {fifo, "it is not a regular file"},
      {folder, "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {huge, "it is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(
        [&] { LoadSettings(c.path); },
        ThrowsMessage<Exception>(AllOf(
            HasSubstr("Cannot read the settings file \"" + c.path + "\""), HasSubstr(c.reason))));
    // The password-file reader gives the same reasons under its own wording.
    EXPECT_THAT(
        [&] { ReadSecretFile(c.path); },
        ThrowsMessage<Exception>(AllOf(
            HasSubstr("Cannot read the password file \"" + c.path + "\""), HasSubstr(c.reason))));
  }
}

}  // namespace
