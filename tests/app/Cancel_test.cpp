// A send that the user stops from its progress dialog: the server never receives the end of the
// message, the window says so and stays usable.

#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <string>

#include "FormFixture.h"
#include "app/SendProgress.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpServer.h"

namespace {

// What the window showed while the send ran, looked at every few milliseconds.
struct TSeen {
  bool busyCursor = false;
  bool progressLabel = false;  // Label7 read "傳送中… N%"
  bool cancelClicked = false;
  int percentAtCancel = -1;
};

TEST_F(FormTest, CancellingFromTheProgressDialogStopsTheSendBeforeTheFinalLine) {
  ScriptedPeer peer;
  peer.Send("220 peer\r\n")
      .Answer("250 ok\r\n")     // EHLO
      .Answer("250 ok\r\n")     // RSET
      .Answer("250 ok\r\n")     // MAIL FROM
      .Answer("250 ok\r\n")     // RCPT TO
      .Answer("354 go on\r\n")  // DATA
      .WaitCue()                // reads nothing: the client meets a full connection
      .ReadUntilClosed();
  peer.Start();
  form->SetSettingsSource([&peer] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = peer.Port();
    return settings;
  });
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(form->Label7->text(), "連線成功");

  // Far more than the socket buffers of both ends hold.
  TempDir files;
  const std::string big = files.WriteFile("big.bin", std::string(24 << 20, 'x'));
  form->Edit1->setText(QStringLiteral("a@example.com"));
  form->Edit2->setText(QStringLiteral("me@example.com"));
  dialogs.openFileAnswers = {QString::fromStdString(big)};
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  dialogs.shown.clear();

  TSeen seen;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    seen.busyCursor |= form->cursor().shape() == Qt::BusyCursor;
    seen.progressLabel |= form->Label7->text().startsWith(QStringLiteral("傳送中… "));
    QProgressDialog* progress = form->SendProgress().Dialog();
    if (seen.cancelClicked || progress == nullptr || !progress->isVisible()) return;
    seen.cancelClicked = true;
    seen.percentAtCancel = form->SendProgress().Percent();
    QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    peer.Cue();  // the peer reads again, and records whatever still comes
  });
  watch.start();
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  watch.stop();

  ASSERT_TRUE(seen.cancelClicked) << "the progress dialog never opened";
  EXPECT_GE(seen.percentAtCancel, 0);
  EXPECT_LT(seen.percentAtCancel, 100);
  EXPECT_TRUE(seen.busyCursor);
  EXPECT_TRUE(seen.progressLabel);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "發送失敗！！");
  EXPECT_EQ(dialogs.shown[0].detail, "已取消傳送；伺服器沒有收到這封信。");
  EXPECT_EQ(form->Label7->text(), "連線中斷");
  EXPECT_NE(form->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(form->SendProgress().Dialog(), nullptr);

  ASSERT_TRUE(peer.Join()) << peer.Error();
  const std::string received = peer.Received();
  const size_t data = received.find("DATA\r\n");
  ASSERT_NE(data, std::string::npos);
  EXPECT_GT(received.size(), data + (1 << 20)) << "the text had begun to go";
  EXPECT_EQ(received.find("\r\n.\r\n", data), std::string::npos) << "the final line went out";
  EXPECT_LT(received.size(), data + (24u << 20));
}

TEST_F(FormTest, OnceTheWholeTextHasGoneTheSendCanNoLongerBeCancelled) {
  ScriptedPeer peer;
  peer.Send("220 peer\r\n")
      .Answer("250 ok\r\n")     // EHLO
      .Answer("250 ok\r\n")     // RSET
      .Answer("250 ok\r\n")     // MAIL FROM
      .Answer("250 ok\r\n")     // RCPT TO
      .Answer("354 go on\r\n")  // DATA
      .ExpectData()
      .WaitCue()  // the final reply waits until the test has tried to cancel
      .Send("250 queued\r\n");
  peer.Start();
  form->SetSettingsSource([&peer] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = peer.Port();
    return settings;
  });
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(form->Label7->text(), "連線成功");
  form->Edit1->setText(QStringLiteral("a@example.com"));
  form->Edit2->setText(QStringLiteral("me@example.com"));

  bool tried = false;
  bool cancelled = true;
  bool buttonEnabled = true;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QProgressDialog* progress = form->SendProgress().Dialog();
    if (tried || progress == nullptr || !progress->isVisible()) return;
    if (peer.Received().find("\r\n.\r\n") == std::string::npos) return;
    tried = true;
    buttonEnabled = progress->findChild<QPushButton*>()->isEnabled();
    cancelled = form->CancelSend();
    peer.Cue();
  });
  watch.start();
  QTest::mouseClick(form->Button3, Qt::LeftButton);
  watch.stop();

  ASSERT_TRUE(tried) << "the progress dialog never opened";
  EXPECT_FALSE(buttonEnabled);
  EXPECT_FALSE(cancelled);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "發送成功！！");
  EXPECT_EQ(form->Label7->text(), "連線成功");
}

}  // namespace
