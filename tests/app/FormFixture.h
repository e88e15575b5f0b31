#pragma once
// The composer window under test: a real TForm1, shown offscreen, with dialogs that answer from
// what the test queued and record everything that was shown.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QInputMethodEvent>
#include <QMetaObject>
#include <QString>
#include <QTest>

#include <cstdlib>
#include <string>

#include "app/Dialogs.h"
#include "app/QtApplication.h"
#include "app/Unit1.h"
#include "support/SmtpServer.h"

struct TShownDialog {
  enum Kind {
    MessageBox,
    Confirm,
    OpenFile,
    Error,
    ConnectFailed,
    ServerSettings,
    SendFailedForNow
  } kind;
  QString text;  // message text; the filter for OpenFile; the file for ServerSettings
  QString caption;
  TMsgDlgType type = mtInformation;
  QString detail;  // the message box's text under its text
};

class TRecordingDialogs : public TDialogs {
 public:
  std::vector<TShownDialog> shown;
  std::deque<bool> confirmAnswers;        // true = OK
  std::deque<QString> openFileAnswers;    // empty text = cancelled
  std::deque<bool> connectFailedAnswers;  // true = the server settings button
  std::deque<bool> sendFailedAnswers;     // true = 稍後自動重送; none left: 確定

  void MessageBox(QWidget*, const QString& text, const QString& caption, TMsgDlgType type,
                  const QString& detail) override {
    shown.push_back({TShownDialog::MessageBox, text, caption, type, detail});
  }
  bool Confirm(QWidget*, const QString& text) override {
    shown.push_back({TShownDialog::Confirm, text, QString(), mtConfirmation, QString()});
    if (confirmAnswers.empty()) {
      ADD_FAILURE() << "a confirmation nobody expected: " << text.toStdString();
      return false;
    }
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }
  QString OpenFile(QWidget*, const QString& filter) override {
    shown.push_back({TShownDialog::OpenFile, filter, QString(), mtInformation, QString()});
    if (openFileAnswers.empty()) {
      ADD_FAILURE() << "a file dialog nobody expected";
      return QString();
    }
    QString answer = openFileAnswers.front();
    openFileAnswers.pop_front();
    return answer;
  }
  void ShowError(QWidget*, const QString& text) override {
    shown.push_back({TShownDialog::Error, text, QString(), mtError, QString()});
  }

  bool ConnectFailed(QWidget*, const QString& text, const QString& detail) override {
    shown.push_back({TShownDialog::ConnectFailed, text, QString(), mtWarning, detail});
    if (connectFailedAnswers.empty()) return false;
    const bool answer = connectFailedAnswers.front();
    connectFailedAnswers.pop_front();
    return answer;
  }
  bool ServerSettings(QWidget*, const std::string& path) override {
    shown.push_back(
        {TShownDialog::ServerSettings, QString::fromStdString(path), QString(), mtInformation, {}});
    return false;
  }

  bool SendFailedForNow(QWidget*, const QString& text, const QString& detail) override {
    shown.push_back({TShownDialog::SendFailedForNow, text, QString(), mtInformation, detail});
    if (sendFailedAnswers.empty()) return false;
    const bool answer = sendFailedAnswers.front();
    sendFailedAnswers.pop_front();
    return answer;
  }

  // The texts of the error boxes shown so far.
  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const TShownDialog& d : shown) {
      if (d.kind == TShownDialog::Error) texts.push_back(d.text.toStdString());
    }
    return texts;
  }
};

// Types `text` into `widget` as a user does: ASCII key by key, other characters committed by an
// input method.
inline void Type(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    if (ch.unicode() < 0x80) {
      QTest::keyClick(widget, ch.toLatin1());
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(ch));
      QApplication::sendEvent(widget, &commit);
    }
  }
}

// Runs `action` from the event loop: at the next processing of window messages, which may be one
// that the anti-freeze does while a network call waits.
inline void Post(std::function<void()> action) {
  QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
}

// Points the XDG data and state folders (the mail store and the send log) at a temporary folder
// while it lives, so that a window under test never writes into the real home.
class TXdgScope {
 public:
  TXdgScope() {
    ::setenv("XDG_DATA_HOME", (folder_.Path() + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_.Path() + "/state").c_str(), 1);
  }
  ~TXdgScope() {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
  }
  TXdgScope(const TXdgScope&) = delete;
  TXdgScope& operator=(const TXdgScope&) = delete;
  std::string DataHome() const { return folder_.Path() + "/data"; }
  std::string StateHome() const { return folder_.Path() + "/state"; }

 private:
  TempDir folder_;
};

class FormTest : public ::testing::Test {
 protected:
  FormTest() : hooks_(dialogs), installed_(hooks_) {
    form = std::make_unique<TForm1>(dialogs);
    form->show();
    QApplication::setActiveWindow(form.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
  }

  ~FormTest() override { form.reset(); }  // while the XDG folders still point at the temporary one

  TXdgScope xdg;
  TRecordingDialogs dialogs;
  std::unique_ptr<TForm1> form;

 private:
  TQtApplicationHooks hooks_;
  TApplicationHooksScope installed_;
};
