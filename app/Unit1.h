#pragma once
// The composer window: recipients, sender and subject, a rich-text body whose font name, size and
// colour can be changed for the selected text (on the screen only: the body is sent as plain
// lines), a list of files to attach, and the connect and send buttons. The window holds the SMTP
// client, the one message it sends and the anti-freeze that keeps it responsive while the server
// is waited for.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <QStringList>
#include <QWidget>

#include "app/SendRecord.h"
#include "message/IdMessageText.h"
#include "platform/Settings.h"
#include "store/Outbox.h"

class QAction;
class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QTextEdit;
class TColorBox;
class TDialogs;
class TIdAntiFreeze;
class TIdMessage;
class TIdSMTP;
class TOutboxFlush;
struct TQueuedMessage;
class TSendProgress;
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

  // The settings file the server settings dialog edits (the one the settings source reads).
  void SetSettingsFile(std::string path) { settingsFile_ = std::move(path); }
  const std::string& SettingsFile() const { return settingsFile_; }
  // Opens the server settings dialog (also from the form's context menu and with Ctrl+,).
  void ShowServerSettings();
  // The action that opens the server settings dialog.
  QAction* ServerSettingsAction() const { return settingsAction_; }

  // The file-open dialog's one filter entry: all files.
  static QString OpenDialog1Filter();

  // The font families of the system, each once (without the foundry that tells copies apart).
  static QStringList FontFamilies();

  // The full path of the file in row `row` of the attachment list (which shows its name).
  QString AttachmentPath(int row) const;
  // Whether the message was edited since the window opened or since its last successful send.
  bool Edited() const { return edited_; }
  // What shows the progress of a send (its dialog opens after about a second).
  TSendProgress& SendProgress() const { return *progress_; }
  // Stops a send whose message text has not all gone: the connection is dropped, so the server
  // never receives the end of the message. Answers whether there was such a send to stop.
  bool CancelSend();

  // Slice of every network wait, in milliseconds: the window handles input at least this often.
  static constexpr int kWaitSlice = 10;

  // Sends what waits in the outbox over the open session (nothing when there is none or it is in
  // use): with fmAll every queued message, as after a connect; with fmDue those whose back-off has
  // passed, as the outbox timer does. A refusal moves a message to failed/.
  void FlushOutbox(TFlushMode mode);
  // The number of messages waiting in the outbox, as the status line shows it.
  int OutboxCount() const { return outboxCount_; }
  // The timer that flushes the outbox's due messages while the window is connected.
  QTimer* OutboxTimer() const { return outboxTimer_; }
  // How often the outbox timer fires, in milliseconds: every five minutes.
  static constexpr int kOutboxRetryMs = 5 * 60 * 1000;

  // The composition is saved as a draft (see Draft.h) this long after its last change, and at
  // the window's end while it is unsent; a window that starts with a draft asks 還原草稿？ (yes
  // fills the fields, no deletes it). A successful send, a message kept in the outbox and the
  // close guard's discard delete it.
  static constexpr int kDraftDelayMs = 3000;
  // Whether a draft save is waiting for its delay.
  bool DraftPending() const;
  // Saves the composition as the draft now (a store failure is a warning in the status line).
  void SaveDraft();
  // Asks whether to restore the draft a former window left, and fills the fields or deletes it
  // (the program calls it once its window shows; a failure goes to the default error box).
  void OfferDraftGuarded() {
    Guarded([this] { OfferDraft(); });
  }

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
  // The box that tells whether the message went, with the reason when it did not (none once the
  // window is closing).
  void ShowSendResult(bool sent, const QString& reason);
  // Connects with the settings of the source, as the connect button does.
  void OpenSession();
  THongyanSettings ReadSettings() const;
  void ConnectWith(const THongyanSettings& settings);
  // Connects for the connect button: a connect that fails says why in a box that leads to the
  // server settings. Answers whether the session is open.
  bool ConnectOrOfferSettings();
  // The action of the context menu and of Ctrl+, that opens the server settings.
  void CreateSettingsAction();
  // Fills the message from the fields, the editor and the attachment list.
  void ComposeMessage();
  // Sends the composed message, connecting again first when the connection was dropped.
  void SendComposed();
  // Sends the composed message with its Date and Message-ID held, logs the attempt and, when it
  // went, keeps its copy in sent/. Answers the failure's reason (empty: sent); `temporary` tells
  // whether the failure is worth another try later.
  QString SendAndRecord(bool& temporary);
  // The send log's line and the sent copy of the attempt that just ended (a store that cannot be
  // written leaves a warning for the status line, never a failed send).
  void RecordAttempt(const QString& reason, bool temporary);
  // Puts the message of the failed send in the outbox (its bytes from RecordAttempt).
  void KeepForLater(const QString& reason);
  // Sends one queued message over the open session and records how it went; answers whether the
  // session is still there for the next.
  bool SendQueued(TOutboxFlush& flush, const TQueuedMessage& queued);
  // Counts the messages in the outbox (without making its folders).
  void CountOutbox();
  // A change to the composition: marks it edited and (re)starts the draft's delay.
  void Changed();
  void OfferDraft();
  void DeleteDraft();
  // Wipes the client's password and token once no login is due on the session: none was asked
  // for (or the connection is not encrypted), or it has been done.
  void WipeSecretsWhenNotNeeded();
  // The reason a send failed, for the failure box.
  QString SendFailureReason(const std::exception& error) const;
  // The estimated size of the message text, for the progress shown while it goes.
  int64_t ExpectedMessageSize() const;
  // The work events of the SMTP client drive the progress of a send.
  void BindWorkEvents();
  // Label7 and the cursor while a connect or send waits; `busy` false restores them.
  void ShowActivity(const QString& text, bool busy);
  // Label7 after a connect or a send: connected, or dropped.
  void ShowConnectionState();
  // Marks the message edited when the user changes a field, the body or the attachments.
  void TrackEdits();

  // The font size in points of the editor's own font.
  int EditorFontPointSize() const;

  TDialogs& dialogs_;
  std::function<THongyanSettings()> settingsSource_;
  TSendProgress* progress_ = nullptr;
  QAction* settingsAction_ = nullptr;
  std::string settingsFile_;
  TIdTextCharset charset_ = tcAuto;  // the Charset setting of the last connect
  TWindowKeeping keeping_;           // what the settings of the last connect keep of a send
  QString storeWarning_;             // what the store could not keep of the last send
  std::string retryBytes_;           // the last failed send's message, ready for the outbox
  QTimer* outboxTimer_ = nullptr;
  int outboxCount_ = 0;
  QTimer* draftTimer_ = nullptr;
  bool closing_ = false;
  bool connectedOnce_ = false;  // a connect succeeded: a dropped connection is connected again
  bool edited_ = false;
  // The body holds the user's words (typed, or restored from a draft): a connect keeps them.
  bool bodyWritten_ = false;
  bool writingText_ = false;  // the message text is going out: a cancel still stops it
  bool cancelled_ = false;
};

// What the user typed in a single-line field, as the core takes it: line breaks (pasted ones) as
// spaces, in UTF-8 (PrepareMessageText makes it the message's text).
std::string FieldText(const QString& text);
