/*
 * TUpDown keeps an integer position clamped to Min and Max and mirrors it into an associated line
 * edit. Before each step it reads the edit's number back, and it takes the edit's Up and Down keys
 * through an event filter. TColorBox fills a combo box with the sixteen standard colours, each
 * QColor stored as item data so that a colour can be read and found again.
 */
#include "app/Controls.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include "platform/Exceptions.h"

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  for (QToolButton* button : {up_, down_}) {
    // Holding an arrow repeats clicks, so each repeat steps once; having no focus keeps the caret
    // in the edit.
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  up_->setAccessibleName(QStringLiteral("上"));
  down_->setAccessibleName(QStringLiteral("下"));
  connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::resizeEvent(QResizeEvent*) {
  // An odd height gives the extra pixel to the lower button: a height of 21 gives 10 and 11.
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  down_->setGeometry(0, half, width(), height() - half);
}

int TUpDown::Clamp(int value) const { return value < min_ ? min_ : (value > max_ ? max_ : value); }

void TUpDown::SetPosition(int value) {
  position_ = Clamp(value);
  if (associate_ != nullptr) associate_->setText(QString::number(position_));
}

void TUpDown::SetAssociate(QLineEdit* edit) {
  if (associate_ != nullptr) associate_->removeEventFilter(this);
  associate_ = edit;
  if (associate_ != nullptr) associate_->installEventFilter(this);
}

void TUpDown::Step(int delta) {
  // The number the user sees (possibly typed) is the position a step starts from.
  int shown = 0;
  // Text that is not a whole number leaves the stored position as it was. A typed 250 with Max 100
  // starts from 100, so Up stays at 100.
  if (associate_ != nullptr && TryStrToInt(associate_->text().toStdString(), shown)) {
    position_ = Clamp(shown);
  }
  bool allowChange = true;
  // A handler that sets allowChange to false cancels the step, though position_ may already hold
  // the typed number.
  if (onChanging_) onChanging_(allowChange);
  if (!allowChange) return;
  SetPosition(position_ + delta);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == associate_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? +1 : -1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

struct TStandardColor {
  const char* name;  // UTF-8
  QRgb rgb;
};

// The sixteen standard colours, in the order colour boxes list them.
const TStandardColor kStandardColors[] = {
    {"黑色", 0x000000},   {"栗色", 0x800000},   {"綠色", 0x008000},   {"橄欖色", 0x808000},
    {"海軍藍", 0x000080}, {"紫色", 0x800080},   {"藍綠色", 0x008080}, {"灰色", 0x808080},
    {"銀色", 0xC0C0C0},   {"紅色", 0xFF0000},   {"萊姆綠", 0x00FF00}, {"黃色", 0xFFFF00},
    {"藍色", 0x0000FF},   {"洋紅色", 0xFF00FF}, {"水藍色", 0x00FFFF}, {"白色", 0xFFFFFF},
};

QPixmap Swatch(QColor color, int size) {
  QPixmap swatch(size, size);
  swatch.fill(Qt::transparent);
  QPainter painter(&swatch);
  painter.setPen(Qt::black);
  painter.setBrush(color);
  // Inset by one pixel, with a black outline and a transparent border around it.
  painter.drawRect(1, 1, size - 3, size - 3);
  return swatch;
}

}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  for (const TStandardColor& c : kStandardColors) {
    const QColor color = QColor::fromRgb(c.rgb);
    addItem(QIcon(Swatch(color, 16)), QString::fromUtf8(c.name), color);
  }
  SetItemHeight(itemHeight_);
}

void TColorBox::SetItemHeight(int height) {
  itemHeight_ = height;
  setIconSize(QSize(height - 4, height - 4));
  if (view() != nullptr) view()->setIconSize(iconSize());
}

QColor TColorBox::Selected() const {
  if (currentIndex() < 0) return QColor();
  return currentData().value<QColor>();
}

void TColorBox::SetSelected(const QColor& color) {
  const QSignalBlocker quiet(this);
  int found = -1;
  for (int i = 0; i < count(); ++i) {
    // Only RGB is compared, so alpha is ignored; a colour not in the list leaves index -1, which
    // clears the selection.
    if (itemData(i).value<QColor>().rgb() == color.rgb()) {
      found = i;
      break;
    }
  }
  setCurrentIndex(found);
}
