/*
 * Turns the command line into TStartOptions, with each recognised option consumed by TakeOption,
 * then lays those choices over the loaded settings file to give the settings a connect uses. The
 * password check runs on the file's own settings. The missing-host check runs only after the
 * overrides, so --host alone is enough.
 */
#include "app/StartOptions.h"

#include "platform/Exceptions.h"

namespace {

// Splits "--name=value" or takes the value from the next argument.
bool TakeOption(const std::vector<std::string>& args, size_t& i, const std::string& name,
                std::string& value) {
  const std::string& arg = args[i];
  // The bare name takes the next argument and moves i past it, so the caller's loop does not read
  // it again. As the last argument it has no value and is refused.
  if (arg == name) {
    if (i + 1 >= args.size()) throw Exception("The option " + name + " needs a value.");
    value = args[++i];
    return true;
  }
  // The "=" is part of the prefix, so "--hostname" does not match "--host".
  if (arg.rfind(name + "=", 0) == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

TStartOptions ParseCommandLine(const std::vector<std::string>& args) {
  TStartOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--help" || args[i] == "-h") {
      options.Help = true;
    } else if (TakeOption(args, i, "--settings", value)) {
      options.SettingsFile = value;
    } else if (TakeOption(args, i, "--host", value)) {
      options.Host = value;
    } else if (TakeOption(args, i, "--port", value)) {
      int port = 0;
      // Values such as "0", "70000" or "abc" are refused here, before the settings file is read.
      if (!TryStrToInt(value, port) || port < 1 || port > 65535) {
        throw Exception("The port \"" + value + "\" is not a number from 1 to 65535.");
      }
      options.Port = port;
    } else if (TakeOption(args, i, "--user", value)) {
      options.User = value;
    } else if (TakeOption(args, i, "--locale", value)) {
      options.Locale = value;
    } else {
      throw Exception("Unknown argument \"" + args[i] + "\".");
    }
  }
  return options;
}

std::string Usage() {
  return "Usage: hongyan [--settings FILE] [--host HOST] [--port PORT] [--user USER] "
         "[--locale LOCALE]\n"
         "Settings not given here come from FILE, by default " +
         DefaultSettingsPath() + ".\n";
}

THongyanSettings ConnectionSettings(const TStartOptions& options) {
  THongyanSettings settings = LoadSettings(options.SettingsFile);
  CheckPasswordNotExposed(settings);
  if (options.Host) settings.ServerHost = *options.Host;
  if (options.Port) settings.ServerPort = *options.Port;
  if (options.User) settings.LoginUser = *options.User;
  if (options.Locale) settings.Locale = *options.Locale;
  if (settings.ServerHost.empty()) {
    const std::string file = settings.FilePath.empty() ? DefaultSettingsPath() : settings.FilePath;
    throw Exception("No mail server is set: give ServerHost in \"" + file +
                    "\" or start the program with --host.");
  }
  return settings;
}

std::string StartLocale(const TStartOptions& options) {
  if (options.Locale) return *options.Locale;
  try {
    return LoadSettings(options.SettingsFile).Locale;
  } catch (const Exception&) {
    // An unreadable file gives no locale here; ConnectionSettings raises the same failure when a
    // connect reads the file.
    return std::string();
  }
}
