#pragma once
// The composer window: recipients, sender and subject, a rich-text body whose font name, size and
// colour can be changed for the selected text (on the screen only: the body is sent as plain
// lines), a list of files to attach, and the connect and send buttons. The window holds the SMTP
// client, the one message it sends and the anti-freeze that keeps it responsive while the server
// is waited for.

#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "platform/Settings.h"

class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;
class TColorBox;
class TDialogs;
class TIdAntiFreeze;
class TIdMessage;
class TIdSMTP;
class TUpDown;

// Shift state of a key event.
enum TShiftStateFlag { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = int;

// Virtual key code of the Delete key.
constexpr unsigned short VK_DELETE = 0x2E;

class TForm1 : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TForm1)

 public:
  // `dialogs` (not owned) answers every box and dialog the window shows.
  explicit TForm1(TDialogs& dialogs, QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, under their design names.
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLineEdit* Edit4;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QListWidget* ListView1;
  QTextEdit* RichEdit1;
  QFrame* Panel1;
  QComboBox* ComboBox1;
  TColorBox* ColorBox1;
  QLineEdit* Edit5;
  TUpDown* UpDown1;

  // Components, owned by the window.
  std::unique_ptr<TIdSMTP> IdSMTP1;
  std::unique_ptr<TIdMessage> IdMessage1;
  std::unique_ptr<TIdAntiFreeze> IdAntiFreeze1;

  // Event handlers, bound by the design. Each may raise; the binding shows what escapes in the
  // default error box.
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void ListView1KeyDown(unsigned short& Key, TShiftState Shift);
  void color();
  void combox1();
  void size1();
  void size0(bool& AllowChange);

  // Where the connect button takes the connection settings from, at every click (raises when they
  // cannot be had).
  void SetSettingsSource(std::function<THongyanSettings()> source) {
    settingsSource_ = std::move(source);
  }

  // The file-open dialog's one filter entry: all files.
  static QString OpenDialog1Filter();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Closing while a network call waits drops the connection, so that the call ends.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The controls at their design positions, named, with their handlers bound.
  void CreateControls();
  void CreateLabels();
  void CreateFieldsAndButtons();
  void CreateListAndEditor();
  void CreateFontPanel();
  void NameControls();
  void BindHandlers();
  void CreateComponents();
  // Runs a handler; an error it lets escape goes to the default error box.
  void Guarded(const std::function<void()>& handler);
  // Reads Edit5 as the font size and applies it to the editor's selection.
  void ApplySize();
  // Applies ComboBox1's text as the font name of the editor's selection.
  void ApplyFontName();
  // The box that tells whether the message went (none once the window is closing).
  void ShowSendResult(bool sent);
  // The font size in points of the editor's own font.
  int EditorFontPointSize() const;

  TDialogs& dialogs_;
  std::function<THongyanSettings()> settingsSource_;
  std::string charset_;  // the Charset setting of the last connect
  bool closing_ = false;
};

// What the user typed in a single-line field, as the core takes it: line breaks (pasted ones) as
// spaces, in UTF-8 (PrepareMessageText makes it the message's text).
std::string FieldText(const QString& text);
