/*
 * Implements the real dialogs over QMessageBox and QFileDialog. Each box runs its own event loop
 * with exec, and the answer comes from which button closed it. The server settings request is
 * passed on to the settings dialog.
 */
#include "app/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/ServerSettingsDialog.h"

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
  }
  // Reached only for a value outside the enum, which gives a box without an icon.
  return QMessageBox::NoIcon;
}

}  // namespace

void TQtDialogs::MessageBox(QWidget* parent, const QString& text, const QString& caption,
                            TMsgDlgType type, const QString& detail) {
  QMessageBox box(IconOf(type), caption, text, QMessageBox::Ok, parent);
  box.setInformativeText(detail);
  box.exec();
}

bool TQtDialogs::Confirm(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), text,
                  QMessageBox::Ok | QMessageBox::Cancel, parent);
  // Enter answers OK.
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}

QString TQtDialogs::OpenFile(QWidget* parent, const QString& filter) {
  // No directory is given, so the dialog starts in the current working directory; a cancel returns
  // an empty string.
  return QFileDialog::getOpenFileName(parent, QStringLiteral("開啟"), QString(), filter);
}

void TQtDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("錯誤"), text, QMessageBox::Ok, parent);
  box.exec();
}

bool TQtDialogs::ConnectFailed(QWidget* parent, const QString& text, const QString& detail) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("訊息"), text, QMessageBox::Ok, parent);
  box.setInformativeText(detail);
  QPushButton* settings = box.addButton(QStringLiteral("伺服器設定…"), QMessageBox::ActionRole);
  box.exec();
  // Only the added settings button answers true; any other way of closing answers false.
  return box.clickedButton() == settings;
}

bool TQtDialogs::ServerSettings(QWidget* parent, const std::string& path) {
  return EditServerSettings(parent, path);
}

bool TQtDialogs::SendFailedForNow(QWidget* parent, const QString& text, const QString& detail) {
  // NoButton leaves only the two added buttons, with 確定 as the default; only 稍後自動重送 answers true.
  QMessageBox box(QMessageBox::Information, QStringLiteral("訊息"), text, QMessageBox::NoButton,
                  parent);
  box.setInformativeText(detail);
  QPushButton* ok = box.addButton(QStringLiteral("確定"), QMessageBox::AcceptRole);
  QPushButton* later = box.addButton(QStringLiteral("稍後自動重送"), QMessageBox::ActionRole);
  box.setDefaultButton(ok);
  box.exec();
  return box.clickedButton() == later;
}
