#pragma once
// The connection settings shared by the window and the command-line sender: an INI file,
// by default $XDG_CONFIG_HOME/hongyan/hongyan.ini (~/.config/hongyan/hongyan.ini).
//
//   [Connection]
//   ServerHost=smtp.example.com.tw
//   ServerPort=25
//   LoginUser=someone
//   LoginPassword=secret
//   Locale=zh_TW
//   Security=auto                 (auto, starttls, tls or none)
//   CAFile=/path/to/company-ca.pem
//   TlsFingerprint=AB:CD:...      (SHA-256 of a pinned server certificate)
//   Auth=auto                     (auto, login, plain, xoauth2, oauthbearer or none)
//   PasswordCommand=pass show mail/hinet
//   PasswordCommandTimeout=30     (seconds the password command may take, 1 to 3600)
//   Charset=auto                  (auto: the code page when it holds the text, else UTF-8; or
//   UTF-8)
//   Queue=auto                    (auto: a temporary failure keeps the message in the outbox;
//                                 never; empty: hongyan-send's mode decides)
//   SaveSent=off                  (on: keep a copy of each sent message in sent/)
//   Log=/path/to/hongyan.log      (the send log; off: none; empty: the default path)
//   Syslog=off                    (on: the send log also goes to syslog's mail facility)
//
// Keys are matched without regard to letter case; lines starting with ";" or "#" are comments;
// values are taken as they stand after the "=", without surrounding blanks (UTF-8, as written).
// A password is only taken from a file that nobody but its owner can read.

#include <string>

// The seconds a password command may take, by default and at most.
constexpr int kDefaultPasswordCommandTimeout = 30;
constexpr int kMaxPasswordCommandTimeout = 3600;

struct THongyanSettings {
  THongyanSettings() = default;
  THongyanSettings(const THongyanSettings&) = default;
  THongyanSettings(THongyanSettings&&) = default;
  THongyanSettings& operator=(const THongyanSettings&) = default;
  THongyanSettings& operator=(THongyanSettings&&) = default;
  // The password or token goes with the settings that hold it: its bytes are wiped.
  ~THongyanSettings();

  std::string ServerHost;
  int ServerPort = 25;
  std::string LoginUser;
  std::string LoginPassword;
  std::string Locale;
  std::string Charset;  // empty: auto
  // How the connection is protected and how to log in, as the words stand in the file (the SMTP
  // client's settings read them); empty when not given.
  std::string Security;
  std::string CAFile;
  std::string TlsFingerprint;
  std::string Auth;
  std::string PasswordCommand;  // prints the password or token on its first line
  int PasswordCommandTimeout = kDefaultPasswordCommandTimeout;  // seconds
  // What the front ends keep of their sends, as the words stand in the file; empty when not given.
  std::string Queue;
  std::string SaveSent;
  std::string Log;
  std::string Syslog;
  std::string FilePath;          // the file that was read; empty when there was none
  bool PasswordExposed = false;  // LoginPassword came from a file that group or others can read
};

// $XDG_CONFIG_HOME/hongyan/hongyan.ini, or ~/.config/hongyan/hongyan.ini.
std::string DefaultSettingsPath();

// Reads the settings file at `path` (empty: the default path). A default file that does not exist
// gives the defaults; a named file that does not exist, a line that is not a section, a comment,
// a blank or key=value, or a ServerPort that is not 1 to 65535, raises an Exception naming the file
// (and the line).
THongyanSettings LoadSettings(const std::string& path = std::string());

// Raises an Exception that says what to do when the password came from a file others can read.
void CheckPasswordNotExposed(const THongyanSettings& settings);

// Reads the first line of a file that holds a secret (a password file), without its line break.
// Refuses, with an Exception that names the file, a file that group or others can read.
std::string ReadSecretFile(const std::string& path);

// Runs `command` through /bin/sh -c (standard input empty) and answers the first line it prints,
// without its line break: the password or token of a login. It runs bounded (platform/
// ChildProcess): in a group of its own that is killed when it ends, for at most `timeoutSeconds`,
// printing at most 64 KiB. A command that cannot be started, ends with a status other than 0,
// prints no first line, or passes a limit raises an Exception that names the command and its
// status or the limit, and says nothing of what it printed.
std::string RunPasswordCommand(const std::string& command,
                               int timeoutSeconds = kDefaultPasswordCommandTimeout);
