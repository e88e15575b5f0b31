// A send that the user stops from its progress dialog: the server never receives the end of the
// message, the window says so and stays usable.

#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>

#include "FormFixture.h"
#include "app/SendProgress.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpScripts.h"
#include "support/SmtpServer.h"

namespace {

// What the window showed while the send ran, looked at every few milliseconds.
struct TSeen {
  bool busyCursor = false;
  bool progressLabel = false;  // Label7 read "傳送中… N%"
  bool cancelClicked = false;
  int percentAtCancel = -1;
};

// Starts `peer`, connects the window to it and fills in the addresses of a message.
void ConnectForASend(TForm1& form, ScriptedPeer& peer) {
  peer.Start();
  form.SetSettingsSource([&peer] {
    THongyanSettings settings;
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = peer.Port();
    return settings;
  });
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  ASSERT_EQ(form.Label7->text(), "連線成功");
  form.Edit1->setText(QStringLiteral("a@example.com"));
  form.Edit2->setText(QStringLiteral("me@example.com"));
}

// Clicks Send and runs `look` every few milliseconds while the send lasts.
void SendWatching(TForm1& form, const std::function<void()>& look) {
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, look);
  watch.start();
  QTest::mouseClick(form.Button3, Qt::LeftButton);
  watch.stop();
}

TEST_F(FormTest, CancellingFromTheProgressDialogStopsTheSendBeforeTheFinalLine) {
  ScriptedPeer peer;
  peer.Play(Introduced())
      .Play(UpToTheText())
      .WaitCue()  // reads nothing: the client meets a full connection
      .ReadUntilClosed();
  ASSERT_NO_FATAL_FAILURE(ConnectForASend(*form, peer));

  // Far more than the socket buffers of both ends hold.
  TempDir files;
  const std::string big = files.WriteFile("big.bin", std::string(24 << 20, 'x'));
  dialogs.openFileAnswers = {QString::fromStdString(big)};
  QTest::mouseClick(form->Button2, Qt::LeftButton);
  dialogs.shown.clear();

  TSeen seen;
  SendWatching(*form, [&] {
    seen.busyCursor |= form->cursor().shape() == Qt::BusyCursor;
    seen.progressLabel |= form->Label7->text().startsWith(QStringLiteral("傳送中… "));
    QProgressDialog* progress = form->SendProgress().Dialog();
    if (seen.cancelClicked || progress == nullptr || !progress->isVisible()) return;
    seen.cancelClicked = true;
    seen.percentAtCancel = form->SendProgress().Percent();
    QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    peer.Cue();  // the peer reads again, and records whatever still comes
  });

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
  peer.Play(Introduced())
      .Play(UpToTheText())
      .ExpectData()
      .WaitCue()  // the final reply waits until the test has tried to cancel
      .Send("250 queued\r\n");
  ASSERT_NO_FATAL_FAILURE(ConnectForASend(*form, peer));

  bool tried = false;
  bool cancelled = true;
  bool buttonEnabled = true;
  SendWatching(*form, [&] {
    QProgressDialog* progress = form->SendProgress().Dialog();
    if (tried || progress == nullptr || !progress->isVisible()) return;
    if (peer.Received().find("\r\n.\r\n") == std::string::npos) return;
    tried = true;
    buttonEnabled = progress->findChild<QPushButton*>()->isEnabled();
    cancelled = form->CancelSend();
    peer.Cue();
  });

  ASSERT_TRUE(tried) << "the progress dialog never opened";
  EXPECT_FALSE(buttonEnabled);
  EXPECT_FALSE(cancelled);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "發送成功！！");
  EXPECT_EQ(form->Label7->text(), "連線成功");
}

}  // namespace
