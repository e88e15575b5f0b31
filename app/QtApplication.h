#pragma once
// The application hooks of the core (platform/Application.h) over Qt's event loop: processing of
// waiting window messages while a network call waits, and the default error box for an error a
// window handler let escape, shown through the window's dialogs.

#include <exception>

#include <QString>

#include "platform/Application.h"

class QTranslator;
class TDialogs;

class TQtApplicationHooks : public TApplicationHooks {
 public:
  // `dialogs` is not owned and must outlive the hooks.
  explicit TQtApplicationHooks(TDialogs& dialogs) : dialogs_(dialogs) {}

  // Runs passes of the event dispatcher until one finds nothing to do (bounded, so that a source
  // that posts an event from every event cannot keep a waiting network call from going on).
  void ProcessMessages() override;
  // Qt offers no way to look at the queue without taking from it: answers whether this thread has
  // an event dispatcher, so a one-message step always makes one pass.
  bool MessageWaiting() override;
  // One pass of the event dispatcher, without waiting for new events.
  void HandleMessage() override;
  // The default error box with the error's message.
  void ShowException(const std::exception& error) override;

 private:
  TDialogs& dialogs_;
};

// Loads Qt's own texts (standard buttons, the file dialog) in Traditional Chinese into `qtTexts`
// and installs them; answers whether they were found (scripts/setup.sh installs them).
bool InstallQtTranslations(QTranslator& qtTexts);

// The text an error shows the user: its message (bytes in the system code page, a file path in it
// in UTF-8) as Unicode.
QString ErrorText(const std::exception& error);

// Installs hooks for as long as it lives and restores the earlier ones after.
class TApplicationHooksScope {
 public:
  explicit TApplicationHooksScope(TApplicationHooks& hooks)
      : previous_(SetApplicationHooks(&hooks)) {}
  ~TApplicationHooksScope() { SetApplicationHooks(previous_); }
  TApplicationHooksScope(const TApplicationHooksScope&) = delete;
  TApplicationHooksScope& operator=(const TApplicationHooksScope&) = delete;

 private:
  TApplicationHooks* previous_;
};
