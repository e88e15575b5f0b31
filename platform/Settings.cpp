#include "platform/Settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// Whether group or others may read the file.
bool OthersCanRead(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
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
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    struct stat st {};
    if (!named && ::stat(file.c_str(), &st) != 0) return settings;
    throw Exception("Cannot read the settings file \"" + file + "\".");
  }
  settings.FilePath = file;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 mark
    const std::string text(Trim(line));
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') continue;  // one flat set of keys
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw Exception(Format("The settings file \"%s\" has a line that is not key=value (line %d).",
                             file.c_str(), number));
    }
    const std::string key = AsciiLowerCase(Trim(std::string_view(text).substr(0, equals)));
    const std::string value(Trim(std::string_view(text).substr(equals + 1)));
    if (key == "serverhost") {
      settings.ServerHost = value;
    } else if (key == "serverport") {
      int port = 0;
      if (!TryStrToInt(value, port) || port < 1 || port > 65535) {
        throw Exception(
            Format("The settings file \"%s\" gives ServerPort \"%s\" (line %d); it must be a "
                   "number from 1 to 65535.",
                   file.c_str(), value.c_str(), number));
      }
      settings.ServerPort = port;
    } else if (key == "loginuser") {
      settings.LoginUser = value;
    } else if (key == "loginpassword") {
      settings.LoginPassword = value;
    } else if (key == "locale") {
      settings.Locale = value;
    }
    // Other keys belong to other programs or later versions: left alone.
  }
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
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Cannot read the password file \"" + path + "\".");
  if (OthersCanRead(path)) {
    throw Exception("The password file \"" + path +
                    "\" can be read by other users. Make it private (chmod 600 \"" + path +
                    "\") and try again.");
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
