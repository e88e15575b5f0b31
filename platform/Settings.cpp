#include "platform/Settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

// The most a settings file and a password file may hold.
constexpr int64_t kMaxSettingsBytes = 1 << 20;
constexpr int64_t kMaxSecretBytes = 65536;

// Whether group or others may read the file.
bool OthersCanRead(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// Where a line of the settings file is, for the messages that point at it.
struct SettingsLine {
  const std::string& file;
  int number;
};

int PortSetting(const std::string& value, const SettingsLine& at) {
  int port = 0;
  if (!TryStrToInt(value, port) || port < 1 || port > 65535) {
    throw Exception(
        Format("The settings file \"%s\" gives ServerPort \"%s\" (line %d); it must be a "
               "number from 1 to 65535.",
               at.file.c_str(), value.c_str(), at.number));
  }
  return port;
}

// Stores the value of one key (in lower case). Other keys belong to other programs or later
// versions: left alone.
void ApplySetting(const std::string& key, const std::string& value, const SettingsLine& at,
                  THongyanSettings& settings) {
  if (key == "serverhost") {
    settings.ServerHost = value;
  } else if (key == "serverport") {
    settings.ServerPort = PortSetting(value, at);
  } else if (key == "loginuser") {
    settings.LoginUser = value;
  } else if (key == "loginpassword") {
    settings.LoginPassword = value;
  } else if (key == "locale") {
    settings.Locale = value;
  }
}

// One line of the file, without its blanks: a blank line, a comment or a section header (the
// keys form one flat set) is skipped, anything else must be key=value.
void ReadSettingsLine(const std::string& text, const SettingsLine& at, THongyanSettings& settings) {
  if (text.empty() || text[0] == ';' || text[0] == '#') return;
  if (text.front() == '[' && text.back() == ']') return;
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw Exception(Format("The settings file \"%s\" has a line that is not key=value (line %d).",
                           at.file.c_str(), at.number));
  }
  const std::string_view view(text);
  ApplySetting(AsciiLowerCase(Trim(view.substr(0, equals))),
               std::string(Trim(view.substr(equals + 1))), at, settings);
}

void ReadSettingsLines(std::istream& in, const std::string& file, THongyanSettings& settings) {
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 mark
    ReadSettingsLine(std::string(Trim(line)), SettingsLine{file, number}, settings);
  }
}

}  // namespace

std::string DefaultSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/hongyan/hongyan.ini";
}

THongyanSettings LoadSettings(const std::string& path) {
  THongyanSettings settings;
  const bool named = !path.empty();
  const std::string file = named ? path : DefaultSettingsPath();
  struct stat st {};
  if (!named && ::stat(file.c_str(), &st) != 0) return settings;
  std::istringstream in(ReadRegularFile(file, kMaxSettingsBytes, "settings file"));
  settings.FilePath = file;
  ReadSettingsLines(in, file, settings);
  settings.PasswordExposed = !settings.LoginPassword.empty() && OthersCanRead(file);
  return settings;
}

void CheckPasswordNotExposed(const THongyanSettings& settings) {
  if (!settings.PasswordExposed) return;
  throw Exception("The settings file \"" + settings.FilePath +
                  "\" holds a password that other users can read. Make it private (chmod 600 \"" +
                  settings.FilePath + "\") and try again.");
}

std::string ReadSecretFile(const std::string& path) {
  std::string content = ReadRegularFile(path, kMaxSecretBytes, "password file");
  if (OthersCanRead(path)) {
    explicit_bzero(content.data(), content.size());
    throw Exception("The password file \"" + path +
                    "\" can be read by other users. Make it private (chmod 600 \"" + path +
                    "\") and try again.");
  }
  std::string line = content.substr(0, content.find('\n'));
  explicit_bzero(content.data(), content.size());  // only the line is kept
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
