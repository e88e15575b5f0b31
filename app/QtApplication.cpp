#include "app/QtApplication.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>

#include "app/Dialogs.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace {

// Enough for every burst a window produces (input, paint, timers) while staying bounded.
constexpr int kMaxPasses = 64;

}  // namespace

void TQtApplicationHooks::ProcessMessages() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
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
  dialogs_.ShowError(QApplication::activeWindow(), ErrorText(error));
}

QString ErrorText(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  const std::string bytes = own != nullptr ? own->Message() : std::string(error.what());
  return QString::fromUtf8(CodePageToUtf8(bytes));
}
