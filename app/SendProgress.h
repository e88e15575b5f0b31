#pragma once
// What the window shows while a send runs: the share of the message written so far, and, once the
// send has taken about a second, a progress dialog whose 取消 asks the window to stop the send.

#include <cstdint>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QTimer;
class QWidget;

class TSendProgress : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TSendProgress)

 public:
  // The delay before the dialog opens, in milliseconds.
  static constexpr int kDialogDelay = 1000;

  // `onCancel` runs when the user chooses 取消 while cancelling is allowed.
  TSendProgress(QWidget* parent, std::function<void()> onCancel);
  ~TSendProgress() override;

  // A send begins: `expectedBytes` is how large the message text is thought to be (0: unknown).
  void Begin(int64_t expectedBytes);
  // `written` bytes of the message text have gone to the connection.
  void Written(int64_t written);
  // The whole text has gone; the server's answer is awaited and the send can no longer be stopped.
  void AwaitingReply();
  // The send is over: the dialog closes.
  void End();

  // The share written so far, 0 to 99 while the text goes (100 once it has all gone).
  int Percent() const { return percent_; }
  // The dialog, once it is open (none before the delay or after the end).
  QProgressDialog* Dialog() const;

 private:
  void OpenDialog();

  QWidget* parent_;
  std::function<void()> onCancel_;
  QPointer<QProgressDialog> dialog_;  // a child of the window, which may go first
  QTimer* delay_;
  int64_t expected_ = 0;
  int percent_ = 0;
  bool running_ = false;
  bool cancellable_ = false;
};
