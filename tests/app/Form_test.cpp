// The composer window driven as a user drives it (offscreen): layout, the attachment list, the
// formatting controls, and errors that reach the default error box. Connect and send against a
// real SMTP server are in Sending_test.cpp.

#include <set>

#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include "FormFixture.h"
#include "app/Controls.h"

namespace {

// Every character format in the editor's document, reduced to one property.
template <class F>
auto FormatsOf(QTextEdit* editor, F property) {
  // The set's element type is whatever `property` returns, and each distinct value appears once. A
  // body whose every fragment carries size 12 therefore yields exactly {12}.
  std::set<decltype(property(QTextCharFormat()))> found;
  // Fragments split wherever the character format changes, so visiting every fragment of every
  // block sees each formatting run.
  for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it)
      found.insert(property(it.fragment().charFormat()));
  }
  return found;
}

// fontPointSize is 0 for a fragment without its own size. A result of only {12} thus proves that
// every fragment received the size.
std::set<double> Sizes(QTextEdit* editor) {
  return FormatsOf(editor, [](const QTextCharFormat& f) { return f.fontPointSize(); });
}

QStringList Items(QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// Ctrl+A in the editor selects its whole text, so the formatting that follows covers all of it.
void SelectAll(QTextEdit* editor) { QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier); }

// The click focuses the field, and selectAll makes the typed text replace the old value rather
// than add to it.
void Retype(QLineEdit* edit, const QString& text) {
  QTest::mouseClick(edit, Qt::LeftButton);
  edit->selectAll();
  Type(edit, text);
}

}  // namespace

TEST_F(FormTest, ControlsStandWhereTheDesignPutsThem) {
  EXPECT_EQ(form->windowTitle(), "Form1");
  EXPECT_EQ(form->size(), QSize(979, 563));
  struct Row {
    QWidget* control;
    QRect geometry;
    QWidget* parent;
  };
  // Geometries are relative to the parent, so the four formatting controls are placed inside
  // Panel1, not the window.
  const Row rows[] = {
      {form->Edit1, {144, 32, 121, 21}, form.get()},
      {form->Edit2, {144, 80, 121, 21}, form.get()},
      {form->Edit3, {144, 120, 121, 21}, form.get()},
      {form->Edit4, {144, 152, 121, 21}, form.get()},
      {form->Button1, {416, 32, 75, 25}, form.get()},
      {form->Button2, {280, 152, 75, 25}, form.get()},
      {form->Button3, {336, 400, 75, 25}, form.get()},
      {form->ListView1, {144, 440, 185, 25}, form.get()},
      {form->RichEdit1, {136, 264, 185, 161}, form.get()},
      {form->Panel1, {40, 200, 785, 49}, form.get()},
      {form->ComboBox1, {16, 8, 137, 21}, form->Panel1},
      {form->ColorBox1, {160, 8, 65, 22}, form->Panel1},
      {form->Edit5, {232, 8, 33, 21}, form->Panel1},
      {form->UpDown1, {265, 8, 16, 21}, form->Panel1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.control->geometry(), row.geometry) << row.control->metaObject()->className();
    EXPECT_EQ(row.control->parentWidget(), row.parent);
    EXPECT_TRUE(row.control->isVisible());
  }
  // Labels are checked by position and text only, not by size.
  const std::pair<QLabel*, std::pair<QPoint, const char*>> labels[] = {
      {form->Label1, {{80, 40}, "收件人"}},   {form->Label2, {{80, 80}, "寄件人"}},
      {form->Label3, {{80, 120}, "主旨"}},    {form->Label4, {{80, 152}, "附件"}},
      {form->Label5, {{88, 264}, "內容"}},    {form->Label6, {{88, 440}, "顯示附件"}},
      {form->Label7, {{688, 152}, "Label7"}},
  };
  for (const auto& [label, expected] : labels) {
    EXPECT_EQ(label->pos(), expected.first);
    EXPECT_EQ(label->text(), QString::fromUtf8(expected.second));
  }
  EXPECT_EQ(form->Button1->text(), "連線");
  EXPECT_EQ(form->Button2->text(), "夾帶");
  EXPECT_EQ(form->Button3->text(), "傳送");

  // Start state.
  EXPECT_EQ(form->RichEdit1->toPlainText(), "RichEdit1");
  // An editable combo box shows this text while it holds no items.
  EXPECT_EQ(form->ComboBox1->currentText(), "ComboBox1");
  EXPECT_EQ(form->ComboBox1->count(), 0);
  EXPECT_EQ(form->Edit5->text(), "1");
  EXPECT_EQ(form->UpDown1->Min(), 1);
  EXPECT_EQ(form->UpDown1->Max(), 72);
  EXPECT_EQ(form->ListView1->count(), 0);
  EXPECT_EQ(form->ColorBox1->count(), 16);
  EXPECT_FALSE(form->ColorBox1->itemIcon(0).isNull());
}

TEST_F(FormTest, ControlsGoByTheirDesignNamesAndTabVisitsThemInOrder) {
  // In the order the window lays them out.
  const std::pair<QWidget*, const char*> controls[] = {
      {form->Label1, "Label1"},       {form->Label2, "Label2"},   {form->Label3, "Label3"},
      {form->Label4, "Label4"},       {form->Label5, "Label5"},   {form->Label6, "Label6"},
      {form->Label7, "Label7"},       {form->Edit1, "Edit1"},     {form->Edit2, "Edit2"},
      {form->Edit3, "Edit3"},         {form->Edit4, "Edit4"},     {form->Button1, "Button1"},
      {form->Button2, "Button2"},     {form->Button3, "Button3"}, {form->ListView1, "ListView1"},
      {form->RichEdit1, "RichEdit1"}, {form->Panel1, "Panel1"},   {form->ComboBox1, "ComboBox1"},
      {form->ColorBox1, "ColorBox1"}, {form->Edit5, "Edit5"},     {form->UpDown1, "UpDown1"},
  };
  for (const auto& [control, name] : controls) {
    EXPECT_EQ(form->findChild<QWidget*>(QString::fromLatin1(name)), control) << name;
  }

  // The named control that holds the focus (an inner part of one counts as the control).
  auto focused = [&]() -> QString {
    // Walking up the parents maps an inner widget, such as a combo box's line edit, to the named
    // control around it.
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
      for (const auto& [control, name] : controls) {
        if (control == w) return QString::fromLatin1(name);
      }
    }
    return QStringLiteral("(none)");
  };
  // Round from the first field until a control comes round again: leaving the size field applies
  // the size and Tab goes on round to the first field.
  form->Edit1->setFocus();
  QStringList visited = {focused()};
  // The round ends when the last name has already been seen. Once Edit5 passes focus to Edit1,
  // Edit1 counts twice and the loop stops. The limit of 30 ends a round that never returns.
  while (visited.size() < 30 && visited.count(visited.back()) == 1) {
    // Asserting inside the loop stops the test at the first Tab that leaves no focus.
    ASSERT_NE(QApplication::focusWidget(), nullptr) << visited.join(' ').toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << focused();
  }
  EXPECT_EQ(visited.join(' ').toStdString(),
            "Edit1 Edit2 Edit3 Edit4 Button1 Button2 Button3 ListView1 RichEdit1 ComboBox1 "
            "ColorBox1 Edit5 Edit1");
}

TEST_F(FormTest, AttachAddsTheChosenFileByNameWithItsPathAndCancelAddsNothing) {
  // Four clicks use the four answers. The empty one is a cancel and the repeated path is added
  // twice, leaving three rows.
  dialogs.openFileAnswers = {"/tmp/報告.txt", "", "/tmp/報告.txt", "/tmp/b.bin"};
  EXPECT_FALSE(form->Edited());
  for (int i = 0; i < 4; ++i) QTest::mouseClick(form->Button2, Qt::LeftButton);
  EXPECT_TRUE(form->Edited());
  // Rows show only the file name. The full path is kept in AttachmentPath and in the tooltip.
  EXPECT_EQ(Items(form->ListView1), QStringList({"報告.txt", "報告.txt", "b.bin"}));
  const QStringList paths = {"/tmp/報告.txt", "/tmp/報告.txt", "/tmp/b.bin"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(form->AttachmentPath(i), paths[i]);
    EXPECT_EQ(form->ListView1->item(i)->toolTip(), paths[i]);
  }
  // No scroll bar covers the one row of names.
  EXPECT_EQ(form->ListView1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(form->ListView1->horizontalScrollBar()->isVisible());
  // The cancelled dialog is recorded too, giving four entries.
  ASSERT_EQ(dialogs.shown.size(), 4u);
  EXPECT_EQ(dialogs.shown[0].kind, TShownDialog::OpenFile);
  EXPECT_EQ(dialogs.shown[0].text, "全部檔案 (*)");
}

TEST_F(FormTest, DeleteKeyRemovesTheSelectedItemOnlyAfterOk) {
  struct Case {
    const char* name;
    int selected;  // -1: none
    bool answer;
    QStringList left;
  };
  const Case cases[] = {
      {"ok", 1, true, {"/a", "/c"}},
      {"cancel", 1, false, {"/a", "/b", "/c"}},
      {"ok without a selection", -1, true, {"/a", "/b", "/c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->ListView1->clear();
    form->ListView1->addItems({"/a", "/b", "/c"});
    form->ListView1->setFocus();
    // With no selection, the confirmation still appears, and even OK removes nothing.
    if (c.selected >= 0) {
      form->ListView1->setCurrentRow(c.selected);
    } else {
      form->ListView1->clearSelection();
    }
    dialogs.shown.clear();
    // One answer is queued per case. A second confirmation would find the queue empty and record a
    // failure.
    dialogs.confirmAnswers = {c.answer};
    QTest::keyClick(form->ListView1, Qt::Key_Delete);
    EXPECT_EQ(Items(form->ListView1), c.left);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, TShownDialog::Confirm);
    EXPECT_EQ(dialogs.shown[0].text, "要移除這個附件？");
  }
}

TEST_F(FormTest, OtherKeysInTheListAskNothing) {
  form->ListView1->addItems({"/a", "/b"});
  form->ListView1->setCurrentRow(0);
  QTest::keyClick(form->ListView1, Qt::Key_Down);
  QTest::keyClick(form->ListView1, Qt::Key_Backspace);
  QTest::keyClick(form->ListView1, Qt::Key_Period);  // its Qt code ends in the Delete key's 0x2E
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(form->ListView1->count(), 2);
  // The earlier Down moved the current row from 0 to 1.
  EXPECT_EQ(form->ListView1->currentRow(), 1);  // the list's own handling still works
}

TEST_F(FormTest, ArrowAppliesTheShownSizeThenShowsTheNextOne) {
  enum How { UpClick, DownClick, UpKey, DownKey };
  struct Case {
    const char* shown;
    How how;
    const char* after;
    double applied;
  };
  // The shown number is applied before the step, and the step stays within 1..72. "12" up applies
  // 12 and shows 13, while "72" up applies 72 and still shows 72.
  const Case cases[] = {
      {"12", UpClick, "13", 12}, {"5", DownClick, "4", 5}, {"72", UpClick, "72", 72},
      {"1", DownClick, "1", 1},  {"9", UpKey, "10", 9},    {"9", DownKey, "8", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shown << " " << c.how);
    // Selecting the whole body before each case lets one applied size cover every fragment.
    SelectAll(form->RichEdit1);
    Retype(form->Edit5, c.shown);
    switch (c.how) {
      case UpClick: QTest::mouseClick(form->UpDown1->UpButton(), Qt::LeftButton); break;
      case DownClick: QTest::mouseClick(form->UpDown1->DownButton(), Qt::LeftButton); break;
      case UpKey: QTest::keyClick(form->Edit5, Qt::Key_Up); break;
      case DownKey: QTest::keyClick(form->Edit5, Qt::Key_Down); break;
    }
    EXPECT_EQ(form->Edit5->text(), c.after);
    EXPECT_EQ(Sizes(form->RichEdit1), std::set<double>{c.applied});
    // After any arrow step, the focus returns to the body.
    EXPECT_TRUE(form->RichEdit1->hasFocus());
  }
  EXPECT_TRUE(dialogs.Errors().empty());
}

TEST_F(FormTest, LeavingTheSizeFieldAppliesItsNumberAndTheClickedControlKeepsTheFocus) {
  // Wherever the user goes from the size field, what is typed next lands there, not in the body.
  for (QWidget* next : std::initializer_list<QWidget*>{form->Edit1, form->Edit3, form->RichEdit1}) {
    SCOPED_TRACE(next->objectName().toStdString());
    SelectAll(form->RichEdit1);
    Retype(form->Edit5, "20");
    QTest::mouseClick(next, Qt::LeftButton);  // leave Edit5
    EXPECT_EQ(Sizes(form->RichEdit1), std::set<double>{20});
    EXPECT_EQ(QApplication::focusWidget(), next);
    // Typing into the body would change its text, so only the line fields get the typing check.
    if (next == form->RichEdit1) continue;
    Type(next, "to@example.com");
    EXPECT_EQ(static_cast<QLineEdit*>(next)->text(), "to@example.com");
    // An unchanged body proves that the typed address went to the clicked field.
    EXPECT_EQ(form->RichEdit1->toPlainText(), "RichEdit1");
  }
  EXPECT_TRUE(dialogs.Errors().empty());
}

TEST_F(FormTest, ASizeThatIsNoNumberShowsTheConversionErrorAndKeepsTheText) {
  SelectAll(form->RichEdit1);
  Retype(form->Edit5, "14");
  QTest::mouseClick(form->Edit1, Qt::LeftButton);
  // Size 14 is the baseline that every rejected entry below must leave in place.
  ASSERT_EQ(Sizes(form->RichEdit1), std::set<double>{14});

  struct Case {
    const char* typed;
    const char* error;
  };
  // "0" is a valid integer but outside 1..1638, so it gets the range message instead of the
  // conversion one.
  const Case cases[] = {
      {"abc", "'abc' is not a valid integer value"},
      {"十二", "'十二' is not a valid integer value"},  // Big5 in the core, Unicode on the screen
      {"0", "'0' is not a font size from 1 to 1638"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dialogs.shown.clear();
    SelectAll(form->RichEdit1);
    Retype(form->Edit5, QString::fromUtf8(c.typed));
    QTest::mouseClick(form->Edit1, Qt::LeftButton);
    ASSERT_EQ(dialogs.Errors().size(), 1u);
    EXPECT_EQ(dialogs.Errors()[0], c.error);
    // A rejected entry changes neither the applied size nor the body text.
    EXPECT_EQ(Sizes(form->RichEdit1), std::set<double>{14});
    EXPECT_EQ(form->RichEdit1->toPlainText(), "RichEdit1");
  }

  // The arrow shows the error as well; the step itself goes on from the last position.
  dialogs.shown.clear();
  Retype(form->Edit5, "abc");
  QTest::mouseClick(form->UpDown1->UpButton(), Qt::LeftButton);
  EXPECT_EQ(dialogs.Errors(), std::vector<std::string>{"'abc' is not a valid integer value"});
  EXPECT_EQ(Sizes(form->RichEdit1), std::set<double>{14});
  // The arrows were never clicked in this test, so their position is still the starting 1, and one
  // step up shows 2.
  EXPECT_EQ(form->Edit5->text(), "2");
}

TEST_F(FormTest, ColourChoiceColoursTheSelection) {
  SelectAll(form->RichEdit1);
  form->ColorBox1->setFocus();
  QTest::keyClick(form->ColorBox1, Qt::Key_Down);  // black -> maroon
  // One step down from the first colour selects maroon.
  EXPECT_EQ(form->ColorBox1->Selected(), QColor(0x80, 0, 0));
  const auto colours = FormatsOf(
      form->RichEdit1, [](const QTextCharFormat& f) { return f.foreground().color().rgb(); });
  EXPECT_EQ(colours, std::set<QRgb>{QColor(0x80, 0, 0).rgb()});
  // Choosing a colour hands the focus back to the editor.
  EXPECT_TRUE(form->RichEdit1->hasFocus());
  EXPECT_EQ(form->RichEdit1->toPlainText(), "RichEdit1");
}

TEST_F(FormTest, TypedFontNameAppliesWhileTheFocusStaysInTheBox) {
  SelectAll(form->RichEdit1);
  QLineEdit* field = form->ComboBox1->lineEdit();
  QTest::mouseClick(field, Qt::LeftButton);
  field->selectAll();
  // Each keystroke applies the name as typed so far, with the focus still in the box.
  QTest::keyClicks(field, "DejaVu Serif");
  EXPECT_EQ(form->ComboBox1->currentText(), "DejaVu Serif");
  EXPECT_TRUE(field->hasFocus());
  // The family list is joined into one string so that each fragment gives a single comparable
  // value.
  const auto families = FormatsOf(form->RichEdit1, [](const QTextCharFormat& f) {
    return f.fontFamilies().toStringList().join(',');
  });
  EXPECT_EQ(families, std::set<QString>{"DejaVu Serif"});
  EXPECT_EQ(form->RichEdit1->toPlainText(), "RichEdit1");
}

TEST_F(FormTest, FormattingWithoutASelectionAppliesToWhatIsTypedNext) {
  QTextCursor end = form->RichEdit1->textCursor();
  end.movePosition(QTextCursor::End);
  // A cursor at the end with no selection makes the formatting apply to the next typed text.
  form->RichEdit1->setTextCursor(end);
  Retype(form->Edit5, "30");
  // The click applies 30 and then shows 31, so the typed character gets 30.
  QTest::mouseClick(form->UpDown1->UpButton(), Qt::LeftButton);
  Type(form->RichEdit1, "字");
  EXPECT_EQ(form->RichEdit1->toPlainText(), "RichEdit1字");
  QTextCursor last(form->RichEdit1->document());
  last.movePosition(QTextCursor::End);
  EXPECT_EQ(last.charFormat().fontPointSize(), 30);
  // charFormat gives the format of the character before the position, here the first character of
  // the original text.
  last.setPosition(1);
  EXPECT_NE(last.charFormat().fontPointSize(), 30);
}

TEST_F(FormTest, ClosingAnEditedMessageAsksBeforeDiscardingIt) {
  enum Edit { Nothing, Field, Body, Attachment };
  struct Case {
    Edit edit;
    bool asks;
    bool answer;  // the user's choice when asked: OK closes
    bool closed;
  };
  // An untouched window closes without asking. Any edit asks, and the answer decides whether it
  // closes.
  const Case cases[] = {
      {Nothing, false, false, true}, {Field, true, false, false},    {Field, true, true, true},
      {Body, true, false, false},    {Attachment, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    // A fresh window per case keeps earlier edits from carrying over, and the assignment destroys
    // the previous window.
    form = std::make_unique<TForm1>(dialogs);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    dialogs.shown.clear();
    switch (c.edit) {
      case Nothing: break;
      case Field: Type(form->Edit1, "a@example.com"); break;
      case Body: Type(form->RichEdit1, "草稿"); break;
      case Attachment:
        dialogs.openFileAnswers = {"/tmp/a.txt"};
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        // Clearing the file dialog's record leaves the close question as the only dialog counted.
        dialogs.shown.clear();
        break;
    }
    if (c.asks) dialogs.confirmAnswers = {c.answer};
    // close() returns false when the window refuses to close.
    EXPECT_EQ(form->close(), c.closed);
    EXPECT_EQ(form->isVisible(), !c.closed);
    ASSERT_EQ(dialogs.shown.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(dialogs.shown[0].text, "這封信還沒有寄出。要關閉視窗並捨棄它嗎？");
    }
  }
}

TEST_F(FormTest, TheFontListNamesEachFamilyOnceWithoutItsFoundry) {
  const QStringList families = TForm1::FontFamilies();
  ASSERT_FALSE(families.isEmpty());
  // Equal sizes of the set and the list mean that no family is listed twice.
  EXPECT_EQ(QSet<QString>(families.begin(), families.end()).size(), families.size());
  for (const QString& family : families) {
    EXPECT_FALSE(family.contains(QStringLiteral(" ["))) << family.toStdString();
  }
  // Every family the system has is there under its plain name.
  for (QString family : QFontDatabase::families()) {
    const qsizetype foundry = family.indexOf(QStringLiteral(" ["));
    // Requiring the match to be past position 0 leaves a name that starts with " [" whole.
    if (foundry > 0) family.truncate(foundry);
    EXPECT_TRUE(families.contains(family)) << family.toStdString();
  }
}
