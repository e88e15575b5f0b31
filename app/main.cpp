// Start-up: the application object, the system locale, the composer window and its message loop.

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <QTranslator>

#include "app/Dialogs.h"
#include "app/QtApplication.h"
#include "app/StartOptions.h"
#include "app/Unit1.h"
#include "platform/Application.h"
#include "platform/CodePage.h"
#include "platform/CoreDumps.h"
#include "platform/Exceptions.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

// Whether the command line, as it stands, asks for the usage text: answered before the window
// system is reached, so that it also works without a display.
bool AsksForHelpOnly(int argc, char** argv) {
  try {
    return ParseCommandLine(Arguments(argc, argv)).Help;
  } catch (const Exception&) {
    return false;  // perhaps Qt's own options: judged once Qt has taken them out
  }
}

// Prints the usage text; answers the exit status that goes with it.
int ShowUsage() {
  std::fputs(Usage().c_str(), stdout);
  return 0;
}

// The names the window system shows, and Qt's own dialogs (buttons, the file dialog) in
// Traditional Chinese through `qtTexts`, where the translations are installed; otherwise they stay
// in English.
void SetUpApplication(QTranslator& qtTexts) {
  QApplication::setApplicationName(QStringLiteral("hongyan"));
  QApplication::setApplicationDisplayName(QStringLiteral("鴻雁"));
  InstallQtTranslations(qtTexts);
}

// The composer window with the real dialogs, until it is closed.
int RunWindow(QApplication& app, const TStartOptions& options) {
  TQtDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);

  TForm1 Form1(dialogs);
  Form1.SetSettingsSource([options] { return ConnectionSettings(options); });
  if (!options.SettingsFile.empty()) Form1.SetSettingsFile(options.SettingsFile);
  Form1.show();
  // A draft the last window left is offered once the window is up.
  QTimer::singleShot(0, &Form1, [&Form1] { Form1.OfferDraftGuarded(); });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  // The window holds the login password from the settings: no core dump (nor a trace by others)
  // may carry it, from before anything is read.
  DisableCoreDumps();
  MarkMainThread();
  if (AsksForHelpOnly(argc, argv)) return ShowUsage();
  QApplication app(argc, argv);  // takes Qt's own options (-platform and the like) out of argv
  QTranslator qtTexts;
  SetUpApplication(qtTexts);

  TStartOptions options;
  try {
    options = ParseCommandLine(Arguments(argc, argv));
  } catch (const Exception& error) {
    std::fprintf(stderr, "hongyan: %s\n%s", error.Message().c_str(), Usage().c_str());
    return 2;
  }
  if (options.Help) return ShowUsage();

  // The code page of everything the user types is fixed before any component exists.
  InitSystemLocale(StartLocale(options));
  return RunWindow(app, options);
}
