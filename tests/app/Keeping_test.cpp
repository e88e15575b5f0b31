// What the window keeps of a send, against a real SMTP server: the copy in sent/ is the message
// the server received, every attempt leaves one line in the send log, and a store that cannot be
// written never turns a sent message into a failure.

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "app/Draft.h"
#include "smtp/IdSMTP.h"
#include "store/MailStore.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpScripts.h"
#include "support/SmtpServer.h"

namespace {

std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The files of a Maildir subfolder, full paths.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> paths;
  const QDir dir(QString::fromStdString(folder));
  for (const QString& name : dir.entryList(QDir::Files)) {
    paths.push_back(folder + "/" + name.toStdString());
  }
  return paths;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The value of a header field of `message` (LF or CR LF line ends), empty when it has none.
std::string HeaderValue(const std::string& message, const std::string& name) {
  for (const std::string& line : Lines(WithoutCr(message))) {
    if (line.empty()) break;
    if (line.size() > name.size() + 1 && line.compare(0, name.size() + 1, name + ":") == 0) {
      return line.substr(line.find_first_not_of(' ', name.size() + 1));
    }
  }
  return std::string();
}

class KeepingTest : public FormTest {
 protected:
  KeepingTest() { PointAtServer(); }
  // The connect of the window under test reads the test server's settings.
  void PointAtServer() {
    form->SetSettingsSource([this] {
      THongyanSettings settings;
      settings.ServerHost = "127.0.0.1";
      settings.ServerPort = server.Port();
      settings.SaveSent = saveSent;
      return settings;
    });
  }
  void Connect() {
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_EQ(form->Label7->text(), "連線成功") << ::testing::PrintToString(dialogs.Errors());
  }
  void Compose() {
    for (auto [edit, text] : {std::pair{form->Edit1, "a@example.com, b@example.com"},
                              std::pair{form->Edit2, "me@example.com"}}) {
      QTest::mouseClick(edit, Qt::LeftButton);
      Type(edit, QString::fromLatin1(text));
    }
    QTest::mouseClick(form->Edit3, Qt::LeftButton);
    Type(form->Edit3, QStringLiteral("週報"));
    form->RichEdit1->setPlainText(QStringLiteral("第一行\n.開頭是點的一行\n."));
  }
  // The text of the last box the send showed.
  QString SendBox() {
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_FALSE(dialogs.shown.empty());
    return dialogs.shown.empty() ? QString() : dialogs.shown.back().text;
  }
  std::string SentFolder() const { return xdg.DataHome() + "/hongyan/sent/cur"; }
  std::string LogFile() const { return xdg.StateHome() + "/hongyan/hongyan.log"; }

  SmtpServer server;
  std::string saveSent;  // the SaveSent setting the connect reads
};

}  // namespace

TEST_F(KeepingTest, TheSentCopyIsWhatTheServerReceivedAndEachAttemptIsLogged) {
  Connect();
  Compose();
  ASSERT_EQ(SendBox(), "發送成功！！");
  ASSERT_EQ(server.Messages().size(), 1u);
  const std::string received = server.Messages()[0].data;
  const std::vector<std::string> copies = FilesIn(SentFolder());
  ASSERT_EQ(copies.size(), 1u);
  // Byte for byte, line ends aside (the store keeps LF): the same Date and Message-ID, the body's
  // leading dots single again.
  EXPECT_EQ(WithoutCr(ReadWholeFile(copies[0])), WithoutCr(received));
  const std::string messageId = HeaderValue(received, "Message-ID");
  ASSERT_FALSE(messageId.empty());

  // With SaveSent=off the next connect's sends leave no copy, but still a log line.
  saveSent = "off";
  form->IdSMTP1->CloseSession();
  Connect();
  dialogs.shown.clear();
  ASSERT_EQ(SendBox(), "發送成功！！");
  ASSERT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(FilesIn(SentFolder()).size(), 1u);

  const std::vector<std::string> log = Lines(ReadWholeFile(LogFile()));
  ASSERT_EQ(log.size(), 2u) << ReadWholeFile(LogFile());
  EXPECT_NE(log[0].find(" msgid=" + messageId + " "), std::string::npos) << log[0];
  const std::string secondId = HeaderValue(server.Messages()[1].data, "Message-ID");
  EXPECT_NE(secondId, messageId);
  EXPECT_NE(log[1].find(" msgid=" + secondId + " "), std::string::npos) << log[1];
  for (const std::string& line : log) {
    EXPECT_NE(line.find(" from=me@example.com to=a@example.com,b@example.com "), std::string::npos)
        << line;
    EXPECT_NE(line.find(" server=127.0.0.1:" + std::to_string(server.Port()) + " tls=no "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" result=sent reply=\"250 "), std::string::npos) << line;
  }
}

TEST_F(KeepingTest, AStoreThatCannotBeWrittenWarnsInTheStatusLineAndTheSendStillSucceeds) {
  // The data and state folders lie under a plain file: nothing can be made there.
  const std::string blocker = xdg.DataHome() + "-file";
  ASSERT_EQ(std::system(("touch '" + blocker + "'").c_str()), 0);
  ::setenv("XDG_DATA_HOME", (blocker + "/data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (blocker + "/state").c_str(), 1);
  Connect();
  Compose();
  EXPECT_EQ(SendBox(), "發送成功！！");
  EXPECT_EQ(dialogs.shown.back().detail, "");
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_TRUE(form->Label7->text().startsWith("已寄出，但無法保留寄件備份："))
      << form->Label7->text().toStdString();
  EXPECT_FALSE(form->Edited());  // it went: closing asks nothing
}

TEST_F(KeepingTest, AFailedAttemptIsLoggedWithTheServersAnswerAndKeepsNoCopy) {
  SmtpServerOptions options;
  options.refuseRcpt = {"nobody@example.com"};
  SmtpServer refusing(options);
  form->SetSettingsSource([&refusing] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = refusing.Port();
    return settings;
  });
  Connect();
  QTest::mouseClick(form->Edit1, Qt::LeftButton);
  Type(form->Edit1, "nobody@example.com");
  EXPECT_EQ(SendBox(), "發送失敗！！");
  EXPECT_TRUE(FilesIn(SentFolder()).empty());
  const std::vector<std::string> log = Lines(ReadWholeFile(LogFile()));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(" to=nobody@example.com "), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(" result=failed reply=\""), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("550"), std::string::npos) << log[0];
}

namespace {

// The one message waiting in the outbox under `dataHome`: its id and bytes (CR LF).
struct TWaiting {
  TOutboxEntry entry;
  std::string bytes;
};

std::vector<TWaiting> Waiting(const std::string& dataHome) {
  TMailStore store(dataHome + "/hongyan");
  std::vector<TWaiting> waiting;
  for (const TOutboxEntry& entry : store.Outbox().List()) {
    const std::string file = dataHome + "/hongyan/outbox/new/" + entry.Id;
    waiting.push_back({entry, ReadWholeFile(file)});
  }
  return waiting;
}

}  // namespace

TEST_F(KeepingTest, AMessageRefusedForNowIsKeptOnRequestAndTheNextConnectDeliversIt) {
  ScriptedPeer later;  // takes the greeting and EHLO, then answers MAIL FROM with 451
  later.Play(Introduced()).Answer("250 reset\r\n").Answer("451 4.3.0 Try again later\r\n");
  later.Start();
  form->SetSettingsSource([&later] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = later.Port();
    return settings;
  });
  Connect();
  Compose();
  dialogs.sendFailedAnswers = {true};
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, TShownDialog::SendFailedForNow);
  EXPECT_EQ(dialogs.shown[0].text, "發送失敗！！");
  EXPECT_TRUE(dialogs.shown[0].detail.contains("451")) << dialogs.shown[0].detail.toStdString();
  const std::vector<TWaiting> waiting = Waiting(xdg.DataHome());
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].entry.Envelope.Sender, "me@example.com");
  EXPECT_EQ(waiting[0].entry.Envelope.Recipients,
            (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_TRUE(waiting[0].entry.State.LastError.find("451") != std::string::npos);
  EXPECT_EQ(form->OutboxCount(), 1);
  EXPECT_EQ(form->Label7->text(), "連線成功　寄件匣：1 封");
  EXPECT_FALSE(form->Edited());  // it is kept: closing loses nothing
  form->IdSMTP1->CloseSession();

  // The next connect, to a server that takes it, sends it as it was kept.
  form->SetSettingsSource([this] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = server.Port();
    return settings;
  });
  Connect();
  ASSERT_EQ(server.Messages().size(), 1u);
  const ReceivedMessage received = server.Messages()[0];
  EXPECT_EQ(WithoutCr(received.data), WithoutCr(waiting[0].bytes));
  EXPECT_EQ(received.mailFrom, "me@example.com");
  EXPECT_EQ(received.rcptTo, (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_NE(HeaderValue(received.data, "Subject"), "");
  EXPECT_TRUE(Waiting(xdg.DataHome()).empty());
  EXPECT_EQ(form->OutboxCount(), 0);
  EXPECT_EQ(form->Label7->text(), "連線成功");
  EXPECT_TRUE(form->OutboxTimer()->isActive());
  // Sent copies are on: the delivered message moved to sent/.
  ASSERT_EQ(FilesIn(SentFolder()).size(), 1u);
  EXPECT_EQ(WithoutCr(ReadWholeFile(FilesIn(SentFolder())[0])), WithoutCr(received.data));
  const std::vector<std::string> log = Lines(ReadWholeFile(LogFile()));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(" result=deferred "), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(" result=sent "), std::string::npos) << log[1];
  const std::string messageId = HeaderValue(received.data, "Message-ID");
  for (const std::string& line : log) {
    EXPECT_NE(line.find(" msgid=" + messageId + " "), std::string::npos) << line;
  }
}

TEST_F(KeepingTest, ChoosingOkKeepsNothingAndTheMessageStaysInTheWindow) {
  ScriptedPeer later;
  later.Play(Introduced()).Answer("250 reset\r\n").Answer("421 4.7.0 Closing\r\n").Close();
  later.Start();
  form->SetSettingsSource([&later] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = later.Port();
    return settings;
  });
  Connect();
  Compose();
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, TShownDialog::SendFailedForNow);
  EXPECT_TRUE(Waiting(xdg.DataHome()).empty());
  EXPECT_TRUE(form->Edited());
  EXPECT_EQ(form->OutboxCount(), 0);
}

TEST_F(KeepingTest, AQueuedMessageTheServerRefusesMovesToFailedAndADueFlushWaitsItsBackOff) {
  SmtpServerOptions options;
  options.refuseRcpt = {"nobody@example.com"};
  SmtpServer refusing(options);
  const std::string message =
      "From: me@example.com\r\nTo: nobody@example.com\r\nSubject: x\r\n"
      "Message-ID: <q1@example.com>\r\n\r\nssSkQKbmDQoutn3AWaxPwkmquqRApuYNCi4NCg==\r\n";
  {
    TMailStore store(xdg.DataHome() + "/hongyan");
    // Tried a moment ago: not due for a while.
    store.Outbox().Enqueue(message, {"me@example.com", {"nobody@example.com"}, ""}, "451 later");
  }
  form = std::make_unique<TForm1>(dialogs);  // a window that starts with a message waiting
  form->SetSettingsSource([&refusing] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = refusing.Port();
    return settings;
  });
  EXPECT_EQ(form->Label7->text(), "寄件匣：1 封");   // counted at start, before any connect
  QTest::mouseClick(form->Button1, Qt::LeftButton);  // connect: everything is tried
  EXPECT_TRUE(Waiting(xdg.DataHome()).empty());
  TMailStore store(xdg.DataHome() + "/hongyan");
  const std::vector<TOutboxEntry> failed = store.Outbox().ListFailed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].State.LastError.find("550"), std::string::npos) << failed[0].State.LastError;
  EXPECT_EQ(form->Label7->text(), "連線成功");

  // A due flush leaves a message whose back-off has not passed; an explicit one sends it.
  store.Outbox().Enqueue(message, {"me@example.com", {"a@example.com"}, ""}, "451 later");
  form->FlushOutbox(fmDue);
  EXPECT_EQ(Waiting(xdg.DataHome()).size(), 1u);
  EXPECT_TRUE(refusing.Messages().empty());
  form->FlushOutbox(fmAll);
  EXPECT_TRUE(Waiting(xdg.DataHome()).empty());
  ASSERT_EQ(refusing.Messages().size(), 1u);
  EXPECT_EQ(WithoutCr(refusing.Messages()[0].data), WithoutCr(message));
}

namespace {

std::vector<std::string> Drafts(const std::string& dataHome) {
  std::vector<std::string> all = FilesIn(dataHome + "/hongyan/drafts/new");
  for (const std::string& path : FilesIn(dataHome + "/hongyan/drafts/cur")) all.push_back(path);
  return all;
}

}  // namespace

TEST(DraftFormat, TheCompositionComesBackAsItWasWritten) {
  const TDraft cases[] = {
      {"mei@example.com.tw, lin@example.com",
       "王小明 <ming@example.com.tw>",
       "週報：十二月",
       "第一行\n\n.點開頭\nFrom here\n",
       {"/home/ming/報告 2026.pdf", "/tmp/a.txt"}},
      {"", "", "", "", {}},
      {"a@b", "c@d", "s", "\nstarts empty", {}},
  };
  for (const TDraft& draft : cases) {
    SCOPED_TRACE(draft.Subject.toStdString());
    const std::string text = FormatDraft(draft);
    TDraft back = ParseDraft(text);
    TDraft expected = draft;
    if (expected.Body.endsWith('\n')) expected.Body.chop(1);  // the last line's end is the file's
    EXPECT_EQ(back, expected) << text;
  }
  // A message file: its header ends at the first empty line, and a field with a line break in it
  // cannot end the header early.
  const std::string text =
      FormatDraft({"a@b", "c@d", "one\ntwo", "body", {"/tmp/x\nTo: evil@example.com"}});
  EXPECT_EQ(text.substr(0, text.find("\r\n\r\n")).find("evil"), std::string::npos) << text;
  EXPECT_EQ(ParseDraft(text).Subject, "one two");
  EXPECT_TRUE(ParseDraft(text).Attachments.isEmpty());
}

TEST_F(KeepingTest, ADraftSurvivesTheWindowAndIsRestoredOrDeletedOnRequest) {
  Compose();
  dialogs.openFileAnswers = {"/tmp/報告.txt"};
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  ASSERT_TRUE(form->DraftPending());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Drafts(xdg.DataHome()).empty(); }, 30000));
  EXPECT_EQ(Drafts(xdg.DataHome()).size(), 1u);
  const std::string saved = WithoutCr(ReadWholeFile(Drafts(xdg.DataHome())[0]));
  EXPECT_EQ(HeaderValue(saved, "Subject"), "週報");
  EXPECT_EQ(HeaderValue(saved, "X-Hongyan-Attachment"), "/tmp/報告.txt");

  // A change after the save, then the window goes down without being closed: the change is kept.
  Type(form->Edit3, "2");
  form.reset();
  form = std::make_unique<TForm1>(dialogs);
  dialogs.shown.clear();
  dialogs.confirmAnswers = {true};
  form->OfferDraftGuarded();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "還原草稿？");
  EXPECT_EQ(form->Edit1->text(), "a@example.com, b@example.com");
  EXPECT_EQ(form->Edit2->text(), "me@example.com");
  EXPECT_EQ(form->Edit3->text(), "週報2");
  EXPECT_EQ(form->RichEdit1->toPlainText(), "第一行\n.開頭是點的一行\n.");
  ASSERT_EQ(form->ListView1->count(), 1);
  EXPECT_EQ(form->AttachmentPath(0), "/tmp/報告.txt");
  EXPECT_TRUE(form->Edited());
  // Connecting empties the editor of the design's text only, never of a restored body.
  PointAtServer();
  Connect();
  EXPECT_EQ(form->RichEdit1->toPlainText(), "第一行\n.開頭是點的一行\n.");

  // Closing with the guard's discard deletes it; the next window asks nothing.
  dialogs.confirmAnswers = {true};
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(Drafts(xdg.DataHome()).empty());
  form = std::make_unique<TForm1>(dialogs);
  dialogs.shown.clear();
  form->OfferDraftGuarded();
  EXPECT_TRUE(dialogs.shown.empty());
}

// A body typed before the first connect is the user's words: the connect keeps it (it empties
// only the text the window starts with).
TEST_F(KeepingTest, AConnectKeepsABodyTypedBeforeIt) {
  form->RichEdit1->selectAll();
  QTest::mouseClick(form->RichEdit1->viewport(), Qt::LeftButton);
  form->RichEdit1->selectAll();
  Type(form->RichEdit1, QStringLiteral("會議改到三點。"));
  ASSERT_EQ(form->RichEdit1->toPlainText(), "會議改到三點。");
  Connect();
  EXPECT_EQ(form->RichEdit1->toPlainText(), "會議改到三點。");
}

TEST_F(KeepingTest, ADeclinedDraftIsDeletedAndASentMessageLeavesNone) {
  Compose();
  form->SaveDraft();
  ASSERT_EQ(Drafts(xdg.DataHome()).size(), 1u);
  form = std::make_unique<TForm1>(dialogs);
  dialogs.confirmAnswers = {false};
  form->OfferDraftGuarded();
  EXPECT_TRUE(Drafts(xdg.DataHome()).empty());
  EXPECT_EQ(form->Edit3->text(), "");

  form->SetSettingsSource([this] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = server.Port();
    return settings;
  });
  Connect();
  Compose();
  ASSERT_TRUE(form->DraftPending());
  form->SaveDraft();
  ASSERT_EQ(Drafts(xdg.DataHome()).size(), 1u);
  EXPECT_EQ(SendBox(), "發送成功！！");
  EXPECT_TRUE(Drafts(xdg.DataHome()).empty());
  EXPECT_FALSE(form->DraftPending());
}
