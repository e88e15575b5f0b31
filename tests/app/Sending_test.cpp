// Connect and send from the window, as a user does, against a real SMTP server; what arrived is
// read back with Python's own e-mail parser.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "FormFixture.h"
#include "app/Controls.h"
#include "app/StartOptions.h"
#include "net/IdAntiFreeze.h"
#include "support/LoopbackListener.h"
#include "support/SmtpServer.h"

namespace {

// Prints what a parsed message holds, one item a line: subject, from, to, then the body text (its
// bytes read as Big5) and every attachment's file name and content (as Python's repr, so line
// breaks stay visible).
const char* kOracle = R"(
import email, sys
sys.stdout.reconfigure(encoding='utf-8')
from email import policy
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
print('subject', repr(str(m['subject'])))
print('from', repr(str(m['from'])))
print('to', repr(str(m['to'])))
for part in (m.walk() if m.is_multipart() else [m]):
    if part.is_multipart():
        continue
    name = part.get_filename()
    if name is None:
        print('body', repr(part.get_payload(decode=True).decode('big5')))
    else:
        print('file', repr(name), repr(part.get_payload(decode=True)))
)";

std::string Parsed(const ReceivedMessage& message) {
  std::string out, err;
  const int status = RunProcess({HONGYAN_TEST_PYTHON, "-c", kOracle, message.path}, "", out, err);
  EXPECT_EQ(status, 0) << err;
  return out;
}

// A loopback listener that never accepts: a client connects (the kernel completes the handshake)
// and then waits for a greeting that never comes. As a bound on a test that goes wrong, the
// listener closes itself after a while, which ends any wait on it.
class SilentPeer {
 public:
  SilentPeer() {
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_; })) {
        ADD_FAILURE() << "the wait on the silent peer did not end";
        listener_.Shutdown();
      }
    });
  }
  ~SilentPeer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    watchdog_.join();
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int Port() const { return listener_.Port(); }

 private:
  LoopbackListener listener_{LoopbackListener::Options{.backlog = 4}};
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watchdog_;
};

class SendingTest : public FormTest {
 protected:
  SendingTest() {
    form->SetSettingsSource([this] {
      THongyanSettings settings;
      settings.ServerHost = "127.0.0.1";
      settings.ServerPort = server.Port();
      return settings;
    });
  }

  void Connect() {
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_EQ(form->Label7->text(), "連線成功") << ::testing::PrintToString(dialogs.Errors());
  }
  void Send() { QTest::mouseClick(form->Button3, Qt::LeftButton); }
  void Fill(QLineEdit* edit, const QString& text) {
    QTest::mouseClick(edit, Qt::LeftButton);
    Type(edit, text);
  }
  // The text of the one box the send showed.
  QString SendBox() {
    EXPECT_EQ(dialogs.shown.size(), 1u);
    if (dialogs.shown.empty()) return QString();
    const TShownDialog& box = dialogs.shown.back();
    EXPECT_EQ(box.kind, TShownDialog::MessageBox);
    EXPECT_EQ(box.caption, "訊息");
    EXPECT_EQ(box.type, mtInformation);
    return box.text;
  }

  SmtpServer server;
  TempDir files;
};

}  // namespace

TEST_F(SendingTest, ConnectShowsSuccessAndTheEditorsFontAndASecondConnectIsRefused) {
  Connect();
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(form->RichEdit1->toPlainText(), "");
  EXPECT_EQ(form->ComboBox1->currentText(), "MS Sans Serif");
  EXPECT_GT(form->ComboBox1->count(), 0);
  EXPECT_EQ(form->Edit5->text(), "8");
  EXPECT_EQ(form->ColorBox1->Selected(), QColor(Qt::black));

  // Choosing a font from the list applies it and goes back to the editor.
  form->ComboBox1->setFocus();
  QTest::keyClick(form->ComboBox1, Qt::Key_Down);
  EXPECT_TRUE(form->RichEdit1->hasFocus());

  Type(form->RichEdit1, "草稿");
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_EQ(dialogs.Errors(), std::vector<std::string>{"Already connected."});
  EXPECT_EQ(form->Label7->text(), "連線成功");
  EXPECT_EQ(form->RichEdit1->toPlainText(), "草稿");  // the rest of the connect did not happen
}

TEST_F(SendingTest, FailedConnectShowsTheErrorAndChangesNothing) {
  // A port held by a socket that does not listen refuses every connect; a port merely freed by a
  // server could be taken by another program meanwhile.
  const LoopbackListener refusing(LoopbackListener::Options{.listen = false});
  const int port = refusing.Port();
  form->SetSettingsSource([port] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = port;
    return settings;
  });
  form->SetSettingsFile("/tmp/nowhere/hongyan.ini");
  // The box's settings button leads to the server settings of the window's settings file.
  for (const bool toSettings : {false, true}) {
    dialogs.shown.clear();
    dialogs.connectFailedAnswers = {toSettings};
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), toSettings ? 2u : 1u);
    EXPECT_EQ(dialogs.shown[0].kind, TShownDialog::ConnectFailed);
    EXPECT_EQ(dialogs.shown[0].text, "連線失敗！！");
    const std::string detail = dialogs.shown[0].detail.toStdString();
    EXPECT_EQ(detail.find("無法連線到 127.0.0.1:" + std::to_string(port) + "。\n網路錯誤："), 0u)
        << detail;
    EXPECT_NE(detail.find("10061"), std::string::npos) << detail;
    EXPECT_NE(detail.find("Connection refused."), std::string::npos) << detail;
    if (toSettings) {
      EXPECT_EQ(dialogs.shown[1].kind, TShownDialog::ServerSettings);
      EXPECT_EQ(dialogs.shown[1].text, "/tmp/nowhere/hongyan.ini");
    }
    EXPECT_EQ(form->Label7->text(), "Label7");
    EXPECT_EQ(form->RichEdit1->toPlainText(), "RichEdit1");
    EXPECT_EQ(form->ComboBox1->currentText(), "ComboBox1");
  }
}

TEST_F(SendingTest, APasswordOthersCanReadIsRefusedAtConnect) {
  TStartOptions options;
  options.SettingsFile = files.WriteFile(
      "hongyan.ini", "[Connection]\nServerHost=127.0.0.1\nLoginPassword=hunter2\n", 0644);
  options.Port = server.Port();
  form->SetSettingsSource([options] { return ConnectionSettings(options); });
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(dialogs.Errors().size(), 1u);
  EXPECT_NE(dialogs.Errors()[0].find(options.SettingsFile), std::string::npos);
  EXPECT_EQ(dialogs.Errors()[0].find("hunter2"), std::string::npos);
  EXPECT_EQ(form->Label7->text(), "Label7");
}

TEST_F(SendingTest, SendBeforeConnectFailsAndSaysToConnectFirst) {
  Fill(form->Edit1, "a@example.com");
  Fill(form->Edit2, "me@example.com");
  Send();
  EXPECT_EQ(SendBox(), "發送失敗！！");
  EXPECT_EQ(dialogs.shown.back().detail, "尚未連線：請先按「連線」。");
  EXPECT_EQ(form->Label7->text(), "Label7");
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(SendingTest, SendsWhatWasTypedToEveryRecipientWithTheFilesInListOrder) {
  Connect();
  Fill(form->Edit1, "a@example.com, b@example.com");
  Fill(form->Edit2, "王小明 <me@example.com>");
  Fill(form->Edit3, "會議通知");
  Type(form->RichEdit1, "大家好");
  QTest::keyClick(form->RichEdit1, Qt::Key_Return);
  Type(form->RichEdit1, "明天開會");

  // Formatting the whole text, which must not reach the message.
  QTest::keyClick(form->RichEdit1, Qt::Key_A, Qt::ControlModifier);
  QTest::mouseClick(form->Edit5, Qt::LeftButton);
  form->Edit5->selectAll();
  Type(form->Edit5, "24");
  QTest::mouseClick(form->UpDown1->UpButton(), Qt::LeftButton);
  form->ColorBox1->setFocus();
  QTest::keyClick(form->ColorBox1, Qt::Key_Down);

  dialogs.openFileAnswers = {
      QString::fromStdString(files.WriteFile("second.txt", "two\n")),
      QString::fromStdString(files.WriteFile("first.bin", std::string("\x00\x01\xff", 3)))};
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  dialogs.shown.clear();

  Send();
  EXPECT_EQ(SendBox(), "發送成功！！");
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].mailFrom, "me@example.com");
  EXPECT_EQ(received[0].rcptTo, (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_EQ(Parsed(received[0]),
            "subject '會議通知'\n"
            "from '王小明 <me@example.com>'\n"
            "to 'a@example.com, b@example.com'\n"
            "body '大家好\\r\\n明天開會\\r\\n'\n"
            "file 'second.txt' b'two\\n'\n"
            "file 'first.bin' b'\\x00\\x01\\xff'\n");

  // The fields and the list stay; a second send sends the same again.
  dialogs.shown.clear();
  Send();
  EXPECT_EQ(SendBox(), "發送成功！！");
  ASSERT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(Parsed(server.Messages()[1]), Parsed(received[0]));
}

TEST_F(SendingTest, WithoutFilesTheBodyGoesAloneAndPastedLineBreaksBecomeSpaces) {
  Connect();
  Fill(form->Edit1, "a@example.com");
  Fill(form->Edit2, "me@example.com");
  QApplication::clipboard()->setText(QStringLiteral("第一行\r\nBcc: evil@example.com\n第三行"));
  QTest::mouseClick(form->Edit3, Qt::LeftButton);
  QTest::keyClick(form->Edit3, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(form->Edit3->text().contains(QChar(u'\n'))) << "the field holds the pasted breaks";
  Type(form->RichEdit1, "只有內文");
  QTest::keyClick(form->RichEdit1, Qt::Key_Return);  // ends the line; starts no empty one
  Send();
  EXPECT_EQ(SendBox(), "發送成功！！");
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].rcptTo, std::vector<std::string>{"a@example.com"});
  EXPECT_EQ(Parsed(received[0]),
            "subject '第一行 Bcc: evil@example.com 第三行'\n"
            "from 'me@example.com'\n"
            "to 'a@example.com'\n"
            "body '只有內文\\r\\n'\n");
}

TEST_F(SendingTest, AFailureInsideTheMessageDropsTheConnectionAndTheNextSendConnectsAgain) {
  Connect();
  Fill(form->Edit1, "a@example.com");
  Fill(form->Edit2, "me@example.com");
  Fill(form->Edit3, "再試一次");
  Type(form->RichEdit1, "別弄丟我");
  ASSERT_EQ(::mkdir((files.Path() + "/報告").c_str(), 0700), 0);
  const std::string path = files.WriteFile("報告/report.txt", "soon gone");
  dialogs.openFileAnswers = {QString::fromStdString(path)};
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  dialogs.shown.clear();
  Send();
  EXPECT_EQ(SendBox(), "發送失敗！！");
  // The reason names the file as it is called (UTF-8), not as code-page bytes.
  const QString detail = dialogs.shown.back().detail;
  EXPECT_TRUE(detail.startsWith("無法讀取附件檔案：")) << detail.toStdString();
  EXPECT_FALSE(detail.contains(QChar(QChar::ReplacementCharacter))) << detail.toStdString();
  EXPECT_TRUE(detail.contains(QString::fromStdString(path))) << detail.toStdString();
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_EQ(form->ListView1->count(), 1);
  EXPECT_EQ(form->Label7->text(), "連線中斷");

  // The file is back: 傳送 connects again by itself and sends what was typed, body included.
  files.WriteFile("報告/report.txt", "back again");
  dialogs.shown.clear();
  Send();
  EXPECT_EQ(SendBox(), "發送成功！！");
  EXPECT_EQ(dialogs.shown.back().detail, "");
  EXPECT_EQ(form->Label7->text(), "連線成功");
  EXPECT_EQ(form->RichEdit1->toPlainText(), "別弄丟我");
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(Parsed(server.Messages()[0]),
            "subject '再試一次'\n"
            "from 'me@example.com'\n"
            "to 'a@example.com'\n"
            "body '別弄丟我\\r\\n'\n"
            "file 'report.txt' b'back again'\n");
}

TEST_F(SendingTest, ARefusalSaysWhatTheServerAnsweredAndKeepsTheConnection) {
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
  Fill(form->Edit1, "nobody@example.com");
  Fill(form->Edit2, "me@example.com");
  Send();
  EXPECT_EQ(SendBox(), "發送失敗！！");
  const QString detail = dialogs.shown.back().detail;
  EXPECT_TRUE(detail.startsWith("伺服器拒絕了收件人或寄件人。\n伺服器回覆：「550 "))
      << detail.toStdString();
  EXPECT_TRUE(detail.endsWith("」")) << detail.toStdString();
  EXPECT_EQ(form->Label7->text(), "連線成功");
  EXPECT_TRUE(refusing.Messages().empty());
}

TEST_F(SendingTest, ASentMessageClosesWithoutAskingAndAChangeAfterItAsksAgain) {
  Connect();
  Fill(form->Edit1, "a@example.com");
  Fill(form->Edit2, "me@example.com");
  EXPECT_TRUE(form->Edited());
  Send();
  ASSERT_EQ(SendBox(), "發送成功！！");
  EXPECT_FALSE(form->Edited());
  Type(form->RichEdit1, "補充");
  EXPECT_TRUE(form->Edited());
  dialogs.shown.clear();
  dialogs.confirmAnswers = {false};
  EXPECT_FALSE(form->close());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, TShownDialog::Confirm);
}

TEST_F(SendingTest, WhileTheServerIsAwaitedTheWindowAnswersAndClosingEndsTheWait) {
  SilentPeer peer;
  form->SetSettingsSource([&peer] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = peer.Port();
    return settings;
  });
  bool typed = false;
  // These run while the connect waits for the greeting, from the anti-freeze's message processing.
  Post([&] {
    Type(form->Edit3, "稍候");
    typed = form->Edit3->text() == "稍候";
    QTest::mouseClick(form->Button1, Qt::LeftButton);  // a second connect meanwhile
    dialogs.confirmAnswers = {true};                   // discard what was typed
    form->close();
  });
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(typed);
  EXPECT_EQ(dialogs.Errors(), std::vector<std::string>{"Connection is busy."});
  EXPECT_EQ(form->Label7->text(), "Label7");
  EXPECT_FALSE(form->isVisible());
}

TEST_F(SendingTest, ASecondSendWhileOneIsUnderWayIsRefusedAndLeavesTheFirstMessageAlone) {
  Connect();
  Fill(form->Edit1, "a@example.com");
  Fill(form->Edit2, "me@example.com");
  Fill(form->Edit3, "第一封");
  Type(form->RichEdit1, "內文");
  // Let the window run at every step of the send, not only while the server is slow to answer.
  form->IdAntiFreeze1->SetOnlyWhenIdle(false);
  Post([&] {
    form->Edit3->setText(QStringLiteral("改過的主旨"));
    QTest::mouseClick(form->Button3, Qt::LeftButton);
  });
  Send();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, "發送失敗！！");  // the second click, refused meanwhile
  EXPECT_EQ(dialogs.shown[1].text, "發送成功！！");
  const std::vector<ReceivedMessage> received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(Parsed(received[0]),
            "subject '第一封'\n"
            "from 'me@example.com'\n"
            "to 'a@example.com'\n"
            "body '內文\\r\\n'\n");
}
