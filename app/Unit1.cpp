#include "app/Unit1.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTimer>

#include <optional>
#include <set>
#include <utility>

#include "app/ConnectionSecurity.h"
#include "app/Controls.h"
#include "app/Dialogs.h"
#include "app/Draft.h"
#include "app/FailureReason.h"
#include "app/SendProgress.h"
#include "message/IdEMailAddress.h"
#include "message/IdFinishedMessage.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "net/IdAntiFreeze.h"
#include "net/IdStack.h"
#include "platform/Application.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "policy/Failures.h"
#include "smtp/IdSMTP.h"
#include "store/MailStore.h"

namespace {

// The window's and the editor's font: "MS Sans Serif", 11 pixels high. Qt substitutes a font that
// exists here but keeps the asked-for family name, which the font box shows after a connect.
QFont DesignFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, int left, int top, int width, int height) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(left, top, width, height);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, int left, int top) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setGeometry(left, top, 75, 25);
  return button;
}

// The largest font size the editor takes, in points.
constexpr int kMaxFontSize = 1638;

// The virtual key code of a Qt key: letters and digits are their own codes, the editing and
// moving keys have fixed ones; any other key has none (0).
unsigned short VirtualKeyOf(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<unsigned short>(key);
  }
  static const std::pair<int, unsigned short> kKeys[] = {
      {Qt::Key_Backspace, 0x08},   {Qt::Key_Tab, 0x09},      {Qt::Key_Return, 0x0D},
      {Qt::Key_Enter, 0x0D},       {Qt::Key_Escape, 0x1B},   {Qt::Key_Space, 0x20},
      {Qt::Key_PageUp, 0x21},      {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23},
      {Qt::Key_Home, 0x24},        {Qt::Key_Left, 0x25},     {Qt::Key_Up, 0x26},
      {Qt::Key_Right, 0x27},       {Qt::Key_Down, 0x28},     {Qt::Key_Insert, 0x2D},
      {Qt::Key_Delete, VK_DELETE},
  };
  for (const auto& [qtKey, virtualKey] : kKeys) {
    if (qtKey == key) return virtualKey;
  }
  return 0;
}

}  // namespace

TForm1::TForm1(TDialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  setFont(DesignFont());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  move(214, 124);
  resize(979, 563);
  CreateComponents();
  CreateControls();
  progress_ = new TSendProgress(this, [this] { CancelSend(); });
  BindWorkEvents();
  TrackEdits();
  CreateSettingsAction();
  outboxTimer_ = new QTimer(this);
  outboxTimer_->setInterval(kOutboxRetryMs);
  connect(outboxTimer_, &QTimer::timeout, this,
          [this] { Guarded([this] { FlushOutbox(fmDue); }); });
  CountOutbox();
  if (outboxCount_ > 0) ShowConnectionState();
  draftTimer_ = new QTimer(this);
  draftTimer_->setSingleShot(true);
  draftTimer_->setInterval(kDraftDelayMs);
  connect(draftTimer_, &QTimer::timeout, this, [this] { SaveDraft(); });
}

bool TForm1::DraftPending() const { return draftTimer_->isActive(); }

void TForm1::Changed() {
  edited_ = true;
  draftTimer_->start();
}

void TForm1::SaveDraft() {
  draftTimer_->stop();
  TDraft draft{Edit1->text(), Edit2->text(), Edit3->text(), RichEdit1->toPlainText(), {}};
  for (int i = 0; i < ListView1->count(); ++i) draft.Attachments << AttachmentPath(i);
  try {
    TMailStore store;
    store.SaveDraft(FormatDraft(draft));
  } catch (const std::exception& error) {
    ShowActivity(QStringLiteral("無法儲存草稿：%1").arg(FailureReason(error)), false);
  }
}

void TForm1::DeleteDraft() {
  draftTimer_->stop();
  try {
    TMailStore store;
    store.DeleteDraft();
  } catch (const std::exception&) {
    // An old draft left behind is offered again at the next start, where it can be deleted.
  }
}

void TForm1::OfferDraft() {
  const QDir drafts(QString::fromStdString(DefaultStoreRoot() + "/drafts"));
  if (!drafts.exists()) return;  // no store yet: no draft, and nothing is made here
  std::optional<std::string> saved;
  {
    TMailStore store;
    saved = store.LoadDraft();
  }
  if (!saved) return;
  if (!dialogs_.Confirm(this, QStringLiteral("還原草稿？"))) {
    DeleteDraft();
    return;
  }
  const TDraft draft = ParseDraft(*saved);
  Edit1->setText(draft.To);
  Edit2->setText(draft.From);
  Edit3->setText(draft.Subject);
  RichEdit1->setPlainText(draft.Body);
  ListView1->clear();
  for (const QString& path : draft.Attachments) {
    auto* item = new QListWidgetItem(QFileInfo(path).fileName(), ListView1);
    item->setData(Qt::UserRole, path);
    item->setToolTip(path);
  }
  edited_ = true;
  bodyWritten_ = true;
  draftTimer_->stop();
}

void TForm1::CreateSettingsAction() {
  settingsFile_ = DefaultSettingsPath();
  settingsAction_ = new QAction(QStringLiteral("伺服器設定…"), this);
  settingsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settingsAction_->setShortcutContext(Qt::WindowShortcut);
  connect(settingsAction_, &QAction::triggered, this,
          [this] { Guarded([this] { ShowServerSettings(); }); });
  addAction(settingsAction_);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TForm1::ShowServerSettings() { dialogs_.ServerSettings(this, settingsFile_); }

// The SMTP client goes first: destroying it drops an open connection without QUIT.
TForm1::~TForm1() {
  // A window that ends with its message unsent and undiscarded (the session ends, say) keeps it.
  if (edited_ && DraftPending()) SaveDraft();
  IdSMTP1.reset();
  IdMessage1.reset();
  IdAntiFreeze1.reset();
}

void TForm1::CreateComponents() {
  IdSMTP1 = std::make_unique<TIdSMTP>();
  IdSMTP1->SetName("IdSMTP1");
  IdSMTP1->SetMaxLineAction(maException);
  IdSMTP1->SetReadTimeout(0);
  IdSMTP1->SetPort(25);
  IdSMTP1->SetAuthenticationType(atNone);

  IdMessage1 = std::make_unique<TIdMessage>();
  IdMessage1->SetName("IdMessage1");
  IdMessage1->SetAttachmentEncoding("MIME");
  IdMessage1->SetContentType("html");
  IdMessage1->SetEncoding(meMIME);

  IdAntiFreeze1 = std::make_unique<TIdAntiFreeze>();
  IdAntiFreeze1->SetName("IdAntiFreeze1");
  IdAntiFreeze1->SetIdleTimeOut(kWaitSlice);
}

void TForm1::CreateControls() {
  // The order of creation is the order in which Tab moves through the controls.
  CreateLabels();
  CreateFieldsAndButtons();
  CreateListAndEditor();
  CreateFontPanel();
  NameControls();
  BindHandlers();
}

void TForm1::CreateLabels() {
  Label1 = MakeLabel(this, "收件人", 80, 40);
  Label2 = MakeLabel(this, "寄件人", 80, 80);
  Label3 = MakeLabel(this, "主旨", 80, 120);
  Label4 = MakeLabel(this, "附件", 80, 152);
  Label5 = MakeLabel(this, "內容", 88, 264);
  Label6 = MakeLabel(this, "顯示附件", 88, 440);
  Label7 = MakeLabel(this, "Label7", 688, 152);
}

void TForm1::CreateFieldsAndButtons() {
  Edit1 = MakeEdit(this, 144, 32, 121, 21);
  Edit2 = MakeEdit(this, 144, 80, 121, 21);
  Edit3 = MakeEdit(this, 144, 120, 121, 21);
  Edit4 = MakeEdit(this, 144, 152, 121, 21);

  Button1 = MakeButton(this, "連線", 416, 32);
  Button2 = MakeButton(this, "夾帶", 280, 152);
  Button3 = MakeButton(this, "傳送", 336, 400);
}

void TForm1::CreateListAndEditor() {
  ListView1 = new QListWidget(this);
  ListView1->setGeometry(144, 440, 185, 25);
  ListView1->setViewMode(QListView::ListMode);
  ListView1->setFlow(QListView::TopToBottom);
  ListView1->setWrapping(true);
  ListView1->setResizeMode(QListView::Adjust);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  // The list is one row high: a scroll bar would cover the names it shows.
  ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ListView1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ListView1->installEventFilter(this);

  RichEdit1 = new QTextEdit(this);
  RichEdit1->setGeometry(136, 264, 185, 161);
  RichEdit1->setAcceptRichText(true);
  RichEdit1->setTabChangesFocus(true);  // Tab moves on to the next control, as in the other fields
  RichEdit1->setFont(DesignFont());
  RichEdit1->setPlainText(QStringLiteral("RichEdit1"));
}

// The panel above the editor: font name, colour and size.
void TForm1::CreateFontPanel() {
  Panel1 = new QFrame(this);
  Panel1->setGeometry(40, 200, 785, 49);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);

  ComboBox1 = new QComboBox(Panel1);
  ComboBox1->setGeometry(16, 8, 137, 21);
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setEditText(QStringLiteral("ComboBox1"));

  ColorBox1 = new TColorBox(Panel1);
  ColorBox1->setGeometry(160, 8, 65, 22);
  ColorBox1->SetItemHeight(16);
  ColorBox1->setCurrentIndex(0);

  Edit5 = MakeEdit(Panel1, 232, 8, 33, 21);
  Edit5->setText(QStringLiteral("1"));

  UpDown1 = new TUpDown(Panel1);
  UpDown1->setGeometry(265, 8, 16, 21);
  UpDown1->SetMin(1);
  UpDown1->SetMax(72);
  UpDown1->SetAssociate(Edit5);
  UpDown1->SetPosition(1);
}

void TForm1::NameControls() {
  const std::pair<QWidget*, const char*> names[] = {
      {Label1, "Label1"},       {Label2, "Label2"},   {Label3, "Label3"},
      {Label4, "Label4"},       {Label5, "Label5"},   {Label6, "Label6"},
      {Label7, "Label7"},       {Edit1, "Edit1"},     {Edit2, "Edit2"},
      {Edit3, "Edit3"},         {Edit4, "Edit4"},     {Button1, "Button1"},
      {Button2, "Button2"},     {Button3, "Button3"}, {ListView1, "ListView1"},
      {RichEdit1, "RichEdit1"}, {Panel1, "Panel1"},   {ComboBox1, "ComboBox1"},
      {ColorBox1, "ColorBox1"}, {Edit5, "Edit5"},     {UpDown1, "UpDown1"}};
  for (const auto& [control, name] : names) control->setObjectName(QString::fromLatin1(name));
}

// Each handler runs guarded: Qt lets no exception cross its event loop.
void TForm1::BindHandlers() {
  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(); }); });
  connect(ColorBox1, qOverload<int>(&QComboBox::activated), this,
          [this](int) { Guarded([this] { color(); }); });
  // The font name changes when the user picks a name or types one; setting the text from the
  // program (after a connect) is no change by the user.
  connect(ComboBox1, qOverload<int>(&QComboBox::activated), this,
          [this](int) { Guarded([this] { combox1(); }); });
  connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) {
    // While the user types a name the focus stays in the box, so that the rest of the name does
    // not end up in the message body.
    Guarded([this] { ApplyFontName(); });
  });
  Edit5->installEventFilter(this);
  UpDown1->SetOnChanging([this](bool& allowChange) { Guarded([&] { size0(allowChange); }); });
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    if (!closing_) Application::ShowException(error);
  } catch (...) {
    if (!closing_) Application::ShowException(Exception("Unknown error."));
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (edited_) {
    if (!dialogs_.Confirm(this, QStringLiteral("這封信還沒有寄出。要關閉視窗並捨棄它嗎？"))) {
      if (DraftPending()) SaveDraft();
      event->ignore();
      return;
    }
    DeleteDraft();
    edited_ = false;
  }
  if (IdSMTP1->Busy()) {
    // A handler waits for the server further down the stack; it ends at its next slice, and
    // nothing it reports then is shown over a closed window.
    closing_ = true;
    IdSMTP1->DropConnection();
  }
  QWidget::closeEvent(event);
}

std::string FieldText(const QString& text) {
  QString flat = text;
  flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (const QChar lineBreak : {QChar(u'\r'), QChar(u'\n'), QChar(0x2028), QChar(0x2029)}) {
    flat.replace(lineBreak, QChar(u' '));
  }
  return flat.toUtf8().toStdString();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView1 && event->type() == QEvent::KeyPress) {
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    unsigned short key = VirtualKeyOf(keyEvent->key());
    if (key == 0) return QWidget::eventFilter(watched, event);
    TShiftState shift = 0;
    if (keyEvent->modifiers() & Qt::ShiftModifier) shift |= ssShift;
    if (keyEvent->modifiers() & Qt::AltModifier) shift |= ssAlt;
    if (keyEvent->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
    Guarded([&] { ListView1KeyDown(key, shift); });
    return key == 0;  // a handler that took the key keeps it from the list's own handling
  }
  if (watched == Edit5 && event->type() == QEvent::FocusOut) {
    // Leaving the edit for another control of the window; a box or menu that opens over the
    // window takes the focus only for a while.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      Guarded([this] { size1(); });
    }
  }
  return QWidget::eventFilter(watched, event);
}

QString TForm1::OpenDialog1Filter() { return QStringLiteral("全部檔案 (*)"); }

void TForm1::Button1Click() {
  if (!ConnectOrOfferSettings()) return;
  // The connect empties the editor of the design's text, never of what the user wrote there.
  if (!bodyWritten_) {
    const QSignalBlocker quiet(RichEdit1);  // emptied by the program, not edited by the user
    RichEdit1->clear();
  }
  ComboBox1->clear();
  ComboBox1->addItems(FontFamilies());
  ComboBox1->setEditText(RichEdit1->font().family());
  Edit5->setText(QString::number(EditorFontPointSize()));
  ColorBox1->SetSelected(RichEdit1->palette().color(QPalette::Text));
  outboxTimer_->start();
  FlushOutbox(fmAll);
}

void TForm1::OpenSession() { ConnectWith(ReadSettings()); }

THongyanSettings TForm1::ReadSettings() const {
  if (!settingsSource_) throw Exception("No connection settings were given to the window.");
  return settingsSource_();
}

void TForm1::ConnectWith(const THongyanSettings& settings) {
  IdSMTP1->SetHost(settings.ServerHost);
  IdSMTP1->SetPort(settings.ServerPort);
  IdSMTP1->SetUsername(settings.LoginUser);
  IdSMTP1->SetPassword(settings.LoginPassword);
  // An unknown Charset fails the connect with its reason, before the server is asked anything.
  charset_ = TextCharsetFromName(settings.Charset.empty() ? "auto" : settings.Charset);
  keeping_ = KeepingFromSettings(settings);
  const bool othersWait = IdSMTP1->Busy();  // refused below; what they show stays
  // A connect refused as "Already connected." leaves the open session's settings as they are.
  if (!othersWait && !IdSMTP1->IsConnected()) ApplyConnectionSecurity(settings, *IdSMTP1);
  if (!othersWait) ShowActivity(QStringLiteral("連線中…"), true);
  try {
    IdSMTP1->OpenSession();
    LogInWhenEncrypted(settings, *IdSMTP1);
  } catch (...) {
    WipeSecretsWhenNotNeeded();
    if (!othersWait) ShowConnectionState();
    throw;
  }
  WipeSecretsWhenNotNeeded();
  connectedOnce_ = true;
  ShowConnectionState();
}

bool TForm1::ConnectOrOfferSettings() {
  const THongyanSettings settings = ReadSettings();  // a settings fault goes to the error box
  try {
    ConnectWith(settings);
    return true;
  } catch (const EIdAlreadyConnected&) {
    throw;  // nothing about the server: the default error box says it
  } catch (const EIdConnectionBusy&) {
    throw;
  } catch (const std::exception& error) {
    if (closing_) throw;
    const QString reason = QStringLiteral("無法連線到 %1:%2。\n%3")
                               .arg(QString::fromStdString(IdSMTP1->Host()))
                               .arg(IdSMTP1->Port())
                               .arg(FailureReason(error));
    if (dialogs_.ConnectFailed(this, QStringLiteral("連線失敗！！"), reason)) ShowServerSettings();
  }
  return false;
}

QStringList TForm1::FontFamilies() {
  // A family that several foundries supply is listed once per foundry, as "Name [Foundry]".
  QStringList families;
  std::set<QString> seen;
  for (QString family : QFontDatabase::families()) {
    const qsizetype foundry = family.indexOf(QStringLiteral(" ["));
    if (foundry > 0 && family.endsWith(QChar(u']'))) family.truncate(foundry);
    if (seen.insert(family).second) families << family;
  }
  return families;
}

void TForm1::Button2Click() {
  const QString chosen = dialogs_.OpenFile(this, OpenDialog1Filter());
  if (chosen.isEmpty()) return;
  const QFileInfo file(chosen);
  auto* item = new QListWidgetItem(file.fileName(), ListView1);
  item->setData(Qt::UserRole, file.absoluteFilePath());
  item->setToolTip(file.absoluteFilePath());
  Changed();
}

QString TForm1::AttachmentPath(int row) const {
  const QListWidgetItem* item = ListView1->item(row);
  if (item == nullptr) return QString();
  const QString path = item->data(Qt::UserRole).toString();
  return path.isEmpty() ? item->text() : path;
}

void TForm1::Button3Click() {
  if (IdSMTP1->Busy()) {
    // A send or the connect waits further down the stack and owns the connection (a send owns the
    // message as well, which it may be writing): refused before the message is touched.
    ShowSendResult(false, QStringLiteral("上一個連線或傳送還在進行，請等它結束。"));
    return;
  }
  ComposeMessage();
  bool temporary = false;
  const QString reason = SendAndRecord(temporary);
  progress_->End();
  ShowConnectionState();
  if (!storeWarning_.isEmpty()) ShowActivity(storeWarning_, false);
  if (reason.isEmpty()) {
    edited_ = false;
    DeleteDraft();
  }
  if (reason.isEmpty() || !temporary || closing_ || !connectedOnce_ || retryBytes_.empty()) {
    ShowSendResult(reason.isEmpty(), reason);
  } else if (dialogs_.SendFailedForNow(this, QStringLiteral("發送失敗！！"), reason)) {
    KeepForLater(reason);
  }
}

void TForm1::KeepForLater(const QString& reason) {
  TOutboxEnvelope envelope =
      EnvelopeOf(*IdMessage1, IdSMTP1->Host() + ":" + std::to_string(IdSMTP1->Port()));
  try {
    TMailStore store;
    store.Outbox().Enqueue(retryBytes_, envelope, FieldText(reason));
  } catch (const std::exception& error) {
    dialogs_.ShowError(this, QStringLiteral("無法放入寄件匣：%1").arg(FailureReason(error)));
    return;
  }
  edited_ = false;  // kept: closing loses nothing
  DeleteDraft();
  CountOutbox();
  ShowConnectionState();
}

void TForm1::CountOutbox() {
  const QDir queued(QString::fromStdString(DefaultStoreRoot() + "/outbox/new"));
  outboxCount_ = queued.exists() ? static_cast<int>(queued.entryList(QDir::Files).size()) : 0;
}

void TForm1::FlushOutbox(TFlushMode mode) {
  if (!IdSMTP1->IsConnected() || IdSMTP1->Busy()) return;
  storeWarning_.clear();
  CountOutbox();
  if (outboxCount_ == 0) return;
  try {
    TMailStore store;
    const std::unique_ptr<TOutboxFlush> flush = store.Outbox().Flush(mode, keeping_.SaveSent);
    ShowActivity(QStringLiteral("寄件匣傳送中…"), true);
    while (const std::optional<TQueuedMessage> queued = flush->Next()) {
      if (!SendQueued(*flush, *queued)) break;
    }
  } catch (const EOutboxBusy&) {
    // hongyan-send is flushing it now.
  } catch (const std::exception& error) {
    storeWarning_ = QStringLiteral("寄件匣無法讀寫：%1").arg(FailureReason(error));
  }
  CountOutbox();
  if (closing_) return;
  ShowConnectionState();
  if (!storeWarning_.isEmpty()) ShowActivity(storeWarning_, false);
}

bool TForm1::SendQueued(TOutboxFlush& flush, const TQueuedMessage& queued) {
  TIdMessage message;
  FillFinishedMessage(message, queued.Bytes, queued.Envelope.Sender, queued.Envelope.Recipients);
  std::string reply;
  const char* result = "sent";
  try {
    IdSMTP1->SendMessage(message);
    reply = LastReplyLine(*IdSMTP1);
    flush.Sent(queued);
  } catch (const std::exception& error) {
    reply = FieldText(FailureReason(error));
    const TFailureKind kind = AnswerFor(error).kind;
    if (kind == TFailureKind::fkPermanent || kind == TFailureKind::fkUnsendable) {
      flush.PermanentFailure(queued, reply);
      result = "failed";
    } else {
      result = flush.TemporaryFailure(queued, reply) ? "failed" : "deferred";
    }
  }
  TSendLogEntry entry =
      SendLogEntryFor(message, *IdSMTP1, static_cast<int64_t>(queued.Bytes.size()));
  entry.Result = result;
  entry.Reply = reply;
  try {
    WriteSendLog(keeping_.Log, entry);
  } catch (const std::exception&) {
    // The message's own state is what counts; a log that cannot be written was warned of at send.
  }
  return IdSMTP1->IsConnected() && !closing_;
}

QString TForm1::SendAndRecord(bool& temporary) {
  storeWarning_.clear();
  const TIdMessageStamp stamp(*IdMessage1, IdSMTP1->LocalHostName());
  QString reason;
  try {
    SendComposed();
  } catch (const std::exception& error) {
    reason = SendFailureReason(error);
    const TFailureKind kind = AnswerFor(error).kind;
    temporary =
        !cancelled_ && (kind == TFailureKind::fkConnection || kind == TFailureKind::fkTemporary);
  } catch (...) {
    reason = QStringLiteral("發生未知的錯誤。");
  }
  RecordAttempt(reason, temporary);
  return reason;
}

void TForm1::RecordAttempt(const QString& reason, bool temporary) {
  std::string bytes;
  retryBytes_.clear();
  try {
    if (temporary) {
      // Kept for a later try as it would go to a server without 8BITMIME, with this X-Mailer.
      IdMessage1->ExtraHeaders().StoreValue("X-Mailer", IdSMTP1->MailAgent());
      retryBytes_ = SentBytes(*IdMessage1, *IdSMTP1, false);
    }
    bytes = SentBytes(*IdMessage1, *IdSMTP1, IdSMTP1->EightBitMime());
  } catch (const std::exception&) {
    // A message that cannot be written (an attachment gone) is logged without its size.
  }
  TSendLogEntry entry = SendLogEntryFor(*IdMessage1, *IdSMTP1, static_cast<int64_t>(bytes.size()));
  entry.Result = reason.isEmpty() ? "sent" : temporary ? "deferred" : "failed";
  entry.Reply =
      reason.isEmpty() ? LastReplyLine(*IdSMTP1) : FieldText(reason);  // the reason on one line
  try {
    WriteSendLog(keeping_.Log, entry);
  } catch (const std::exception& error) {
    storeWarning_ = QStringLiteral("無法寫入寄件紀錄：%1").arg(FailureReason(error));
  }
  if (!reason.isEmpty() || !keeping_.SaveSent || bytes.empty()) return;
  try {
    TMailStore store;
    store.SaveSent(bytes);
  } catch (const std::exception& error) {
    storeWarning_ = QStringLiteral("已寄出，但無法保留寄件備份：%1").arg(FailureReason(error));
  }
}

void TForm1::ComposeMessage() {
  IdMessage1->ClearMessage();
  IdMessage1->SetSubject(FieldText(Edit3->text()));
  IdMessage1->From().SetText(FieldText(Edit2->text()));
  IdMessage1->Recipients().SetAddressListText(FieldText(Edit1->text()));
  // The editor's lines as plain text: fonts, sizes and colours stay on the screen. A line break
  // at the very end ends the last line and starts no further one (an empty editor has no lines).
  QStringList lines = RichEdit1->toPlainText().split(QChar(u'\n'));
  if (lines.back().isEmpty()) lines.removeLast();
  TStringList body;
  for (const QString& line : lines) body.Add(line.toUtf8().toStdString());
  IdMessage1->SetBody(body);
  for (int i = 0; i < ListView1->count(); ++i) {
    TIdAttachment::Create(IdMessage1->Parts(), QFile::encodeName(AttachmentPath(i)).toStdString());
  }
  // The code page when it holds all of the text, else (or when the settings ask) UTF-8.
  PrepareMessageText(*IdMessage1, charset_);
}

void TForm1::SendComposed() {
  cancelled_ = false;
  progress_->Begin(ExpectedMessageSize());
  // A connection the server or an earlier failure dropped is made again with the same settings;
  // unlike the connect button, this keeps everything the user typed.
  if (connectedOnce_ && !IdSMTP1->IsConnected()) OpenSession();
  if (cancelled_) throw EIdConnClosedGracefully();
  ShowActivity(QStringLiteral("傳送中…"), true);
  try {
    IdSMTP1->SendMessage(*IdMessage1);
  } catch (...) {
    WipeSecretsWhenNotNeeded();
    throw;
  }
  WipeSecretsWhenNotNeeded();
}

void TForm1::WipeSecretsWhenNotNeeded() {
  // A new connection sets them again from the settings.
  if (IdSMTP1->AuthenticationType() != atNone && !IdSMTP1->LoggedIn()) return;
  IdSMTP1->WipePassword();
  IdSMTP1->WipeOAuthToken();
}

QString TForm1::SendFailureReason(const std::exception& error) const {
  if (cancelled_) return FailureReason(AnswerForKind(TFailureKind::fkCancelled), nullptr);
  if (!connectedOnce_ && !IdSMTP1->IsConnected()) {
    return QStringLiteral("尚未連線：請先按「連線」。");
  }
  return FailureReason(error);
}

int64_t TForm1::ExpectedMessageSize() const {
  // Base64 turns 3 bytes into 4 and ends each 76 characters with CR LF; the headers of the message
  // and of each part add a little.
  int64_t size = 1024 + RichEdit1->toPlainText().toUtf8().size();
  for (int i = 0; i < ListView1->count(); ++i) {
    const int64_t file = QFileInfo(AttachmentPath(i)).size();
    size += 512 + (file + 2) / 3 * 4 * 78 / 76;
  }
  return size;
}

void TForm1::BindWorkEvents() {
  // The message text is the client's one write phase with a send; it ends before the line that
  // ends the message goes out.
  IdSMTP1->SetOnWorkBegin([this](TComponent*, TWorkMode mode, int64_t) {
    if (mode == wmWrite) writingText_ = true;
  });
  IdSMTP1->SetOnWork([this](TComponent*, TWorkMode mode, int64_t count) {
    if (mode != wmWrite || !writingText_) return;
    progress_->Written(count);
    ShowActivity(QStringLiteral("傳送中… %1%").arg(progress_->Percent()), true);
  });
  IdSMTP1->SetOnWorkEnd([this](TComponent*, TWorkMode mode) {
    if (mode != wmWrite) return;
    writingText_ = false;
    progress_->AwaitingReply();
    ShowActivity(QStringLiteral("傳送中… 100%"), true);
  });
}

bool TForm1::CancelSend() {
  // Once the text has all gone the server may already hold the message: too late to stop.
  if (!IdSMTP1->Busy() || progress_->Percent() >= 100) return false;
  cancelled_ = true;
  IdSMTP1->DropConnection();
  return true;
}

void TForm1::ShowActivity(const QString& text, bool busy) {
  Label7->setText(text);
  Label7->adjustSize();
  if (busy) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

void TForm1::ShowConnectionState() {
  if (IdSMTP1->IsConnected()) {
    ShowActivity(QStringLiteral("連線成功"), false);
  } else if (connectedOnce_) {
    ShowActivity(QStringLiteral("連線中斷"), false);
  } else {
    ShowActivity(QStringLiteral("Label7"), false);  // never connected: the design's caption
  }
  if (outboxCount_ > 0) {
    const QString waiting = QStringLiteral("寄件匣：%1 封").arg(outboxCount_);
    ShowActivity(IdSMTP1->IsConnected() || connectedOnce_
                     ? Label7->text() + QStringLiteral("　") + waiting
                     : waiting,
                 false);
  }
}

void TForm1::TrackEdits() {
  for (QLineEdit* field : {Edit1, Edit2, Edit3}) {
    connect(field, &QLineEdit::textEdited, this, [this] { Changed(); });
  }
  connect(RichEdit1, &QTextEdit::textChanged, this, [this] {
    bodyWritten_ = true;
    Changed();
  });
}

void TForm1::ShowSendResult(bool sent, const QString& reason) {
  if (closing_) return;
  dialogs_.MessageBox(this, sent ? QStringLiteral("發送成功！！") : QStringLiteral("發送失敗！！"),
                      QStringLiteral("訊息"), mtInformation, reason);
}

void TForm1::ListView1KeyDown(unsigned short& Key, TShiftState /*Shift*/) {
  if (Key != VK_DELETE) return;
  if (!dialogs_.Confirm(this, QStringLiteral("要移除這個附件？"))) return;
  const QList<QListWidgetItem*> selected = ListView1->selectedItems();
  if (selected.isEmpty()) return;
  delete selected.first();
  Changed();
}

void TForm1::color() {
  const QColor chosen = ColorBox1->Selected();
  if (chosen.isValid()) {
    QTextCharFormat format;
    format.setForeground(chosen);
    RichEdit1->mergeCurrentCharFormat(format);
  }
  RichEdit1->setFocus();
}

void TForm1::combox1() {
  ApplyFontName();
  RichEdit1->setFocus();
}

void TForm1::ApplyFontName() {
  QTextCharFormat format;
  format.setFontFamilies(QStringList{ComboBox1->currentText()});
  RichEdit1->mergeCurrentCharFormat(format);
}

// Leaving the edit: the control the user went to keeps the focus.
void TForm1::size1() { ApplySize(); }

void TForm1::size0(bool& /*AllowChange*/) {
  ApplySize();
  RichEdit1->setFocus();
}

void TForm1::ApplySize() {
  const std::string text = Utf8ToCodePage(Edit5->text().toStdString());
  const int size = StrToInt(text);
  if (size < 1 || size > kMaxFontSize) {
    throw EConvertError(Format("'%s' is not a font size from 1 to %d", text.c_str(), kMaxFontSize));
  }
  QTextCharFormat format;
  format.setFontPointSize(size);
  RichEdit1->mergeCurrentCharFormat(format);
}

int TForm1::EditorFontPointSize() const {
  const QFont font = RichEdit1->font();
  if (font.pointSize() > 0) return font.pointSize();
  // Points from pixels at the screen's resolution, rounded as the editor does.
  const int dpi = RichEdit1->logicalDpiY() > 0 ? RichEdit1->logicalDpiY() : 96;
  return (font.pixelSize() * 72 + dpi / 2) / dpi;
}
