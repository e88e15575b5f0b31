// The application hooks over Qt's event loop: what the anti-freeze pumps while a network call
// waits, and the default error box.

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTranslator>

#include "FormFixture.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

// The callback posted from inside the first one joins the queue behind the second, so one
// ProcessMessages call must run all three in the order 1, 2, 3.
TEST(QtApplicationHooks, ProcessMessagesRunsEverythingWaitingAndWhatItPostsInTurn) {
  TRecordingDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);
  std::vector<int> ran;
  Post([&] {
    ran.push_back(1);
    Post([&] { ran.push_back(3); });
  });
  Post([&] { ran.push_back(2); });
  Application::ProcessMessages();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(QtApplicationHooks, OneMessageStepHandlesWaitingWork) {
  TRecordingDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);
  bool ran = false;
  Post([&] { ran = true; });
  // With one callback waiting, a single step runs it and returns true.
  EXPECT_TRUE(Application::HandleOneMessage());
  EXPECT_TRUE(ran);
}

TEST(QtApplicationHooks, ShowExceptionShowsTheMessageAsUnicode) {
  TRecordingDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);
  Application::ShowException(Exception("Already connected."));
  // Utf8ToCodePage turns the text into code-page bytes, so the box shows Unicode only if
  // ShowException converts them back.
  Application::ShowException(EConvertError(Utf8ToCodePage("'十二' is not a valid integer value")));
  // A standard exception, not from the Exception family, still shows its what() text.
  Application::ShowException(std::runtime_error("plain"));
  EXPECT_EQ(dialogs.Errors(),
            (std::vector<std::string>{"Already connected.", "'十二' is not a valid integer value",
                                      "plain"}));
}

TEST(QtApplicationHooks, AFilePathInTheMessageShowsAsTheUtf8NameItIs) {
  TRecordingDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);
  // The path is the file system's UTF-8; the rest of the text is in the code page.
  Application::ShowException(
      EFOpenError("Cannot open file \"/tmp/報告/附件.txt\". " + Utf8ToCodePage("找不到")));
  // With no quoted path, the whole message is code-page text and is converted as a whole.
  Application::ShowException(EFOpenError(Utf8ToCodePage("沒有路徑的訊息")));
  EXPECT_EQ(dialogs.Errors(),
            (std::vector<std::string>{"Cannot open file \"/tmp/報告/附件.txt\". 找不到",
                                      "沒有路徑的訊息"}));
}

TEST(QtTranslations, StandardButtonsAndTheFileDialogReadInChinese) {
  QTranslator qtTexts;
  // When the system's Qt translation files are missing, the test stops here with that reason
  // instead of failing on every label below.
  ASSERT_TRUE(InstallQtTranslations(qtTexts)) << "qt6-translations-l10n is not installed";
  struct Case {
    QDialogButtonBox::StandardButton button;
    const char* text;
  };
  const Case cases[] = {{QDialogButtonBox::Ok, "確定"},
                        {QDialogButtonBox::Cancel, "取消"},
                        {QDialogButtonBox::Open, "開啟"}};
  QDialogButtonBox box;
  for (const Case& c : cases) {
    // The ampersand that marks a keyboard mnemonic is removed, so only the visible label is
    // compared.
    EXPECT_EQ(box.addButton(c.button)->text().remove(QChar(u'&')), QString::fromUtf8(c.text));
  }
  // The file dialog's own widgets (its labels, its look-in line) come from the same texts.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
  // With the translator removed, a new box shows the English text again, which shows the Chinese
  // came from this translator.
  QApplication::removeTranslator(&qtTexts);
  EXPECT_EQ(QDialogButtonBox().addButton(QDialogButtonBox::Cancel)->text(), "Cancel");
}
