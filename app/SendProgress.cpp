/*
 * Tracks a send's progress and shows it in a delayed, non-modal QProgressDialog. Begin arms a
 * one-shot timer. Written and AwaitingReply update the percentage and the cancel state whether or
 * not the dialog exists, and the timer opens the dialog with that state. End stops the timer and
 * drops the dialog.
 */
#include "app/SendProgress.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

TSendProgress::TSendProgress(QWidget* parent, std::function<void()> onCancel)
    : QObject(parent), parent_(parent), onCancel_(std::move(onCancel)), delay_(new QTimer(this)) {
  delay_->setSingleShot(true);
  delay_->setInterval(kDialogDelay);
  connect(delay_, &QTimer::timeout, this, [this] { OpenDialog(); });
}

// The QPointer reads null if the window already deleted the dialog, and deleting null does
// nothing.
TSendProgress::~TSendProgress() { delete dialog_.data(); }

void TSendProgress::Begin(int64_t expectedBytes) {
  expected_ = expectedBytes;
  percent_ = 0;
  running_ = true;
  cancellable_ = true;
  delay_->start();
}

void TSendProgress::Written(int64_t written) {
  if (!running_ || expected_ <= 0) return;
  // The size is an estimate: the bar stays below the end until the text has all gone.
  percent_ = static_cast<int>(std::min<int64_t>(99, written * 100 / expected_));
  if (dialog_ != nullptr) dialog_->setValue(percent_);
}

void TSendProgress::AwaitingReply() {
  percent_ = 100;
  cancellable_ = false;
  if (dialog_ == nullptr) return;
  dialog_->setValue(100);
  dialog_->setLabelText(QStringLiteral("等待伺服器確認…"));
  if (auto* cancel = dialog_->findChild<QPushButton*>()) cancel->setEnabled(false);
}

void TSendProgress::End() {
  running_ = false;
  cancellable_ = false;
  delay_->stop();
  if (dialog_ == nullptr) return;
  dialog_->hide();
  dialog_->deleteLater();
  dialog_ = nullptr;
}

QProgressDialog* TSendProgress::Dialog() const { return dialog_; }

void TSendProgress::OpenDialog() {
  // When running_ is false the send ended before the delay, so no dialog opens.
  if (!running_ || dialog_ != nullptr) return;
  dialog_ = new QProgressDialog(QStringLiteral("傳送中…"), QStringLiteral("取消"), 0, 100, parent_);
  dialog_->setWindowTitle(QStringLiteral("傳送"));
  dialog_->setWindowModality(Qt::NonModal);  // the form stays usable while the send runs
  dialog_->setAutoClose(false);
  dialog_->setAutoReset(false);
  dialog_->setMinimumDuration(0);
  dialog_->setValue(percent_);
  connect(dialog_, &QProgressDialog::canceled, this, [this] {
    if (cancellable_ && onCancel_) onCancel_();
  });
  if (!cancellable_) AwaitingReply();
  dialog_->show();
}
