#pragma once
// The standard dialogs the window shows: message boxes, the confirmation, the file-open dialog and
// the default error box for an error a handler let escape. They all go through TDialogs so that the
// window's behaviour does not depend on who answers: TQtDialogs asks the user with Qt's dialogs;
// tests install their own that answers and records.

#include <QString>

#include <string>

class QWidget;

enum TMsgDlgType { mtInformation, mtConfirmation, mtWarning, mtError };

class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // A message box with `text`, `caption`, the icon of `type` and one OK button; `detail`, when not
  // empty, is shown under the text (the reason of a failure, say).
  virtual void MessageBox(QWidget* parent, const QString& text, const QString& caption,
                          TMsgDlgType type, const QString& detail) = 0;
  // A confirmation with `text`, the confirmation icon and the buttons OK and Cancel; answers
  // whether the user chose OK.
  virtual bool Confirm(QWidget* parent, const QString& text) = 0;
  // A file-open dialog for one existing file; `filter` is Qt's name-filter text. Answers the chosen
  // file's full path, or an empty text when the user cancelled.
  virtual QString OpenFile(QWidget* parent, const QString& filter) = 0;
  // The default error box: shows `text` and lets the program go on.
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
  // The box of a failed connect: `text` with the reason as `detail`, an OK button and a button to
  // the server settings; answers whether the user chose the settings.
  virtual bool ConnectFailed(QWidget* parent, const QString& text, const QString& detail) = 0;
  // The server settings dialog for the settings file at `path`; answers whether it was saved.
  virtual bool ServerSettings(QWidget* parent, const std::string& path) = 0;
  // The box of a send that failed for now: `text` with the reason as `detail`, the buttons 確定 and
  // 稍後自動重送; answers whether the user chose to keep the message for a later try. By default
  // the plain message box, whose OK keeps nothing.
  virtual bool SendFailedForNow(QWidget* parent, const QString& text, const QString& detail) {
    MessageBox(parent, text, QStringLiteral("訊息"), mtInformation, detail);
    return false;
  }
};

// The real dialogs, on Qt Widgets.
class TQtDialogs : public TDialogs {
 public:
  void MessageBox(QWidget* parent, const QString& text, const QString& caption, TMsgDlgType type,
                  const QString& detail) override;
  bool Confirm(QWidget* parent, const QString& text) override;
  QString OpenFile(QWidget* parent, const QString& filter) override;
  void ShowError(QWidget* parent, const QString& text) override;
  bool ConnectFailed(QWidget* parent, const QString& text, const QString& detail) override;
  bool ServerSettings(QWidget* parent, const std::string& path) override;
  bool SendFailedForNow(QWidget* parent, const QString& text, const QString& detail) override;
};
