#pragma once
// The program's command line and the connection settings it overrides:
//
//   hongyan [--settings FILE] [--host HOST] [--port PORT] [--user USER] [--locale LOCALE]
//
// Each option may also be written --name=value. There is deliberately no option for the
// password: a command line is visible to every user of the machine.

#include <optional>
#include <string>
#include <vector>

#include "platform/Settings.h"

struct TStartOptions {
  std::string SettingsFile;  // empty: the default settings file
  std::optional<std::string> Host;
  std::optional<int> Port;
  std::optional<std::string> User;
  std::optional<std::string> Locale;
  bool Help = false;
};

// Parses the arguments after the program name; raises an Exception that names the offending
// argument for an unknown option, a missing value or a port that is not 1 to 65535.
TStartOptions ParseCommandLine(const std::vector<std::string>& args);

// The usage text (ends with a line break).
std::string Usage();

// The settings a connect uses: the settings file as it is now, with the command line's choices
// over it. Raises an Exception with a clear text when the file cannot be read, when it holds a
// password that others can read, or when no server is set at all.
THongyanSettings ConnectionSettings(const TStartOptions& options);

// The locale to start with: the command line's, else the settings file's (a file that cannot be
// read gives none: the connect reports it).
std::string StartLocale(const TStartOptions& options);
