/*
 * Adapts the core's message-pumping and error-box hooks to the calling thread's Qt event
 * dispatcher and the window's dialogs, and loads Qt's Traditional Chinese texts.
 */
#include "app/QtApplication.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/Dialogs.h"
#include "app/FailureReason.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace {

// Enough for every burst a window produces (input, paint, timers) while staying bounded.
constexpr int kMaxPasses = 64;

}  // namespace

void TQtApplicationHooks::ProcessMessages() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  // Without a dispatcher there is nothing to run.
  if (dispatcher == nullptr) return;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // processEvents returns false when it dispatched nothing, which ends the passes early.
    if (!dispatcher->processEvents(QEventLoop::AllEvents)) break;
  }
}

bool TQtApplicationHooks::MessageWaiting() {
  return QAbstractEventDispatcher::instance() != nullptr;
}

void TQtApplicationHooks::HandleMessage() {
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    dispatcher->processEvents(QEventLoop::AllEvents);
  }
}

void TQtApplicationHooks::ShowException(const std::exception& error) {
  // activeWindow is null when no window of the application is active, which gives a box with no
  // parent.
  dialogs_.ShowError(QApplication::activeWindow(), ErrorText(error));
}

bool InstallQtTranslations(QTranslator& qtTexts) {
  if (!qtTexts.load(QStringLiteral("qtbase_zh_TW"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  return QApplication::installTranslator(&qtTexts);
}

QString ErrorText(const std::exception& error) { return MessageText(error); }
