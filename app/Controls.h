#pragma once
// The two standard controls Qt Widgets lacks in the window's form: an up-down control bound to an
// edit, and a colour box that offers the standard colours with a swatch each.

#include <functional>

#include <QColor>
#include <QComboBox>
#include <QWidget>

class QLineEdit;
class QToolButton;

// Two arrow buttons that step a position between Min and Max and show it in the associated edit.
// A step takes the edit's number as the current position (when it is one), asks OnChanging first,
// and shows the new position in the edit after; the Up and Down keys in the edit step it too.
class TUpDown : public QWidget {
  Q_OBJECT

 public:
  // Receives whether the change may go ahead (true on entry).
  using TChangingEvent = std::function<void(bool& allowChange)>;

  explicit TUpDown(QWidget* parent = nullptr);

  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetMin(int value) { min_ = value; }
  void SetMax(int value) { max_ = value; }
  int Position() const { return position_; }
  // Stores the position (kept within Min and Max) and shows it in the associated edit.
  void SetPosition(int value);

  QLineEdit* Associate() const { return associate_; }
  void SetAssociate(QLineEdit* edit);

  void SetOnChanging(TChangingEvent handler) { onChanging_ = std::move(handler); }

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

  // One step up (+1) or down (-1), as an arrow click does.
  void Step(int delta);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Clamp(int value) const;

  QToolButton* up_;
  QToolButton* down_;
  QLineEdit* associate_ = nullptr;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  TChangingEvent onChanging_;
};

// A drop-down list of the sixteen standard colours, each with its swatch and name.
class TColorBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TColorBox(QWidget* parent = nullptr);

  // The selected colour (invalid when none is selected).
  QColor Selected() const;
  // Selects `color` when it is in the list; otherwise nothing is selected. Fires no change event.
  void SetSelected(const QColor& color);

  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height);

 private:
  int itemHeight_ = 16;
};
