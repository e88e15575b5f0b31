// The server settings dialog and the settings file it writes: owner-only, whole, other lines kept,
// a stored password never shown.

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <string>

#include "FormFixture.h"
#include "app/ServerSettingsDialog.h"
#include "app/SettingsFile.h"
#include "platform/Settings.h"
#include "support/SmtpServer.h"

namespace {

// Returns only the permission bits of the path's mode (07777 keeps the setuid, setgid and sticky
// bits too), so comparing with 0600 or 0700 ignores the file-type bits. A failed stat is recorded
// as a test failure naming the path, and the zero-filled struct then yields 0.
int ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return static_cast<int>(info.st_mode & 07777);
}

// Every line edit of the dialog, with what it shows.
std::vector<std::string> FieldTexts(const TServerSettingsDialog& dialog) {
  std::vector<std::string> texts;
  // findChildren searches the whole widget tree, so this also picks up line edits nested in
  // layouts and the one inside the port spin box, not just the named fields.
  for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
    texts.push_back(edit->text().toStdString());
  }
  return texts;
}

// The existing file has a comment line, a host key spelled in lower case with spaces round the
// equals sign, a key the dialog never edits, a blank line and a second section. The expected
// output below rewrites the host line in place as ServerHost=, so keys match regardless of case
// and spacing, and every other line must come back byte for byte.
const char* kExisting =
    "; written by hand\n"
    "[Connection]\n"
    "serverhost = old.example.com\n"
    "LoginPassword=s3cret-old\n"
    "TlsFingerprint=AB:CD\n"
    "\n"
    "[Window]\n"
    "Locale=zh_TW\n";

TEST(ServerSettingsDialog, ShowsTheFileWithoutItsPasswordAndWritesItOwnerOnly) {
  TempDir folder;
  // Written here only to learn its path. Each pass of the loop writes it again, because the
  // previous pass saved its changes over it.
  const std::string path = folder.WriteFile("hongyan.ini", kExisting, 0644);
  struct Case {
    const char* typedPassword;  // empty: the field left as it is
    const char* storedPassword;
  };
  // An empty typed password must keep the stored one. A typed one must replace it.
  for (const Case c : {Case{"", "s3cret-old"}, Case{"n3w", "n3w"}}) {
    SCOPED_TRACE(c.typedPassword);
    folder.WriteFile("hongyan.ini", kExisting, 0644);
    TSettingsFile file(path);
    file.Load();
    TServerSettingsDialog dialog;
    dialog.Show(file);
    // The file has no port or security line, so 25 and auto come from the dialog's own defaults.
    EXPECT_EQ(dialog.Host->text(), "old.example.com");
    EXPECT_EQ(dialog.Port->value(), 25);
    EXPECT_EQ(dialog.Security->currentData().toString(), "auto");
    // No field may show any part of the stored password, not even inside a longer text.
    for (const std::string& text : FieldTexts(dialog)) {
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
    EXPECT_FALSE(dialog.Password->placeholderText().isEmpty());  // says one is stored

    // The padding must be trimmed: the file expects the bare host name.
    dialog.Host->setText(QStringLiteral(" smtp.example.com.tw "));
    dialog.Port->setValue(587);
    dialog.Security->setCurrentIndex(dialog.Security->findData(QStringLiteral("starttls")));
    dialog.User->setText(QStringLiteral("王小明"));
    dialog.Password->setText(QString::fromUtf8(c.typedPassword));
    dialog.PasswordCommand->setText(QStringLiteral("pass show mail"));
    dialog.CAFile->setText(QStringLiteral("/etc/ssl/certs/ca.pem"));
    // Apply only copies the fields into the in-memory file. Nothing reaches disk until Save.
    dialog.Apply(file);
    file.Save();

    // The file was 0644 before the save, so this shows that saving tightens the mode rather than
    // keeping the old one.
    EXPECT_EQ(ModeOf(path), 0600);
    // The host line stays where it was, with its key spelled canonically. Keys the file did not
    // have are added after TlsFingerprint, in the dialog's order, before the blank line that
    // closes the section. The Window section is untouched.
    EXPECT_EQ(ReadWholeFile(path), std::string("; written by hand\n"
                                               "[Connection]\n"
                                               "ServerHost=smtp.example.com.tw\n"
                                               "LoginPassword=") +
                                       c.storedPassword +
                                       "\n"
                                       "TlsFingerprint=AB:CD\n"
                                       "ServerPort=587\n"
                                       "Security=starttls\n"
                                       "LoginUser=王小明\n"
                                       "PasswordCommand=pass show mail\n"
                                       "CAFile=/etc/ssl/certs/ca.pem\n"
                                       "\n"
                                       "[Window]\n"
                                       "Locale=zh_TW\n");
    // What the connect reads back, the password included (the file is no longer exposed).
    const THongyanSettings read = LoadSettings(path);
    EXPECT_EQ(read.ServerHost, "smtp.example.com.tw");
    EXPECT_EQ(read.ServerPort, 587);
    EXPECT_EQ(read.LoginPassword, c.storedPassword);
    // The mode is now 0600, so the password read back is no longer flagged as exposed.
    EXPECT_FALSE(read.PasswordExposed);
  }
  // Nothing but the file is left in the folder (the temporary file was renamed over it).
  EXPECT_EQ(QDir(QString::fromStdString(folder.Path())).entryList(QDir::Files | QDir::Hidden),
            QStringList{"hongyan.ini"});
}

TEST(ServerSettingsDialog, TheSentCopySwitchShowsAndWritesSaveSentKeepingEveryOtherLine) {
  TempDir folder;
  struct Case {
    const char* stored;   // the file's SaveSent line, empty: none
    bool shown;           // the box as the dialog opens
    bool chosen;          // the box as the user leaves it
    const char* written;  // the file's SaveSent line after OK, empty: none
  };
  // With no SaveSent line the box opens checked, and leaving it checked writes nothing. OFF in
  // upper case reads as off and is written back in lower case.
  const Case cases[] = {
      {"", true, true, ""},  // the window's default stays unwritten
      {"", true, false, "SaveSent=off\n"},
      {"SaveSent=OFF\n", false, false, "SaveSent=off\n"},
      {"SaveSent=off\n", false, true, "SaveSent=on\n"},
      {"SaveSent=on\n", true, false, "SaveSent=off\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " -> " + (c.chosen ? "checked" : "cleared"));
    const std::string head = "; mine\n[Connection]\nServerHost=mail.example.com\n";
    const std::string tail = "\n[Window]\nLocale=zh_TW\n";
    // Each case writes a fresh file, and the mode is already 0600, so only content is under test
    // here.
    const std::string path = folder.WriteFile("hongyan.ini", head + c.stored + tail, 0600);
    TSettingsFile file(path);
    file.Load();
    TServerSettingsDialog dialog;
    dialog.Show(file);
    EXPECT_EQ(dialog.SaveSent->text(), "保留寄件備份");
    EXPECT_EQ(dialog.SaveSent->isChecked(), c.shown);
    dialog.SaveSent->setChecked(c.chosen);
    dialog.Apply(file);
    file.Save();
    const std::string written = ReadWholeFile(path);
    // The dialog always writes a port and a security line here, since the file has neither.
    const std::string others = "ServerPort=25\nSecurity=auto\n";
    // An existing SaveSent line is rewritten in place, right after ServerHost and before the added
    // keys. A new one is added after them. For example, no stored line and a cleared box gives
    // head, then ServerPort and Security, then SaveSent=off, then tail.
    EXPECT_EQ(written, head + (*c.stored != '\0' ? c.written : "") + others +
                           (*c.stored == '\0' ? c.written : "") + tail);
    // Read back, SaveSent is empty when no line was written, otherwise on or off as the box was
    // left.
    EXPECT_EQ(LoadSettings(path).SaveSent, std::string(c.written).empty() ? ""
                                           : c.chosen                     ? "on"
                                                                          : "off");
  }
}

TEST(ServerSettingsDialog, AFileInAFolderThatIsNotThereYetIsMadeWithItsFolder) {
  TempDir folder;
  const std::string dir = folder.Path() + "/config/hongyan";
  const std::string path = dir + "/hongyan.ini";
  TSettingsFile file(path);
  // Loading a file that does not exist gives an empty file rather than an error.
  file.Load();  // not there: empty
  file.SetValue("ServerHost", "mail.example.com");
  file.SetValue("CAFile", "");  // empty: no key
  file.Save();
  // The Connection section header is created along with the first key, and no CAFile line appears.
  EXPECT_EQ(ReadWholeFile(path), "[Connection]\nServerHost=mail.example.com\n");
  EXPECT_EQ(ModeOf(path), 0600);
  // The missing folders are created, owner-only as well.
  EXPECT_EQ(ModeOf(dir), 0700);
}

TEST(ServerSettingsDialog, TheWindowOpensItFromItsMenuAndShortcutAndSavesOnOk) {
  TRecordingDialogs recording;
  TForm1 form(recording);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // With this policy the form's actions, the settings action among them, make up its right-click
  // menu.
  EXPECT_EQ(form.contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_TRUE(form.actions().contains(form.ServerSettingsAction()));
  EXPECT_EQ(form.ServerSettingsAction()->text(), "伺服器設定…");
  form.SetSettingsFile("/tmp/somewhere/hongyan.ini");
  // Ctrl+Comma opens the dialog. The recorder notes its kind and the settings path instead of
  // showing a real one.
  QTest::keyClick(&form, Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_EQ(recording.shown.size(), 1u);
  EXPECT_EQ(recording.shown[0].kind, TShownDialog::ServerSettings);
  EXPECT_EQ(recording.shown[0].text, "/tmp/somewhere/hongyan.ini");

  // The real dialog: OK writes what was typed.
  TempDir folder;
  const std::string path = folder.Path() + "/hongyan.ini";
  bool filled = false;
  // Finds the modal dialog that EditServerSettings opens, types a host and clicks OK. filled
  // records whether a dialog was found.
  Post([&] {
    auto* dialog = qobject_cast<TServerSettingsDialog*>(QApplication::activeModalWidget());
    // No modal dialog: return without setting filled, so the ASSERT below fails instead of
    // dereferencing null.
    if (dialog == nullptr) return;
    dialog->Host->setText(QStringLiteral("smtp.example.com"));
    filled = true;
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  // True because OK was clicked. The file does not exist yet, so the dialog starts from defaults.
  EXPECT_TRUE(EditServerSettings(&form, path));
  ASSERT_TRUE(filled);
  // Only the host was typed, yet the default port and security are written too.
  EXPECT_EQ(ReadWholeFile(path),
            "[Connection]\nServerHost=smtp.example.com\nServerPort=25\nSecurity=auto\n");
  EXPECT_EQ(ModeOf(path), 0600);
}

}  // namespace
