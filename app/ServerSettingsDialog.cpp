/*
 * Edits the server keys of a settings file in a modal form. EditServerSettings loads the file,
 * Show copies its values into the fields, and on OK Apply writes them back before Save. Any
 * exception from loading or saving shows a warning and answers false. The password field always
 * starts empty and is written only when something is typed into it, so leaving it blank keeps the
 * stored password.
 */
#include "app/ServerSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

#include <string>

#include "app/FailureReason.h"
#include "app/SettingsFile.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// The security choices: what the list shows and what the file holds.
const std::pair<const char*, const char*> kSecurity[] = {
    {"自動（可用時加密）", "auto"},
    {"STARTTLS（必須加密）", "starttls"},
    {"TLS（連線即加密）", "tls"},
    {"不加密", "none"},
};

std::string Text(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

}  // namespace

TServerSettingsDialog::~TServerSettingsDialog() = default;

TServerSettingsDialog::TServerSettingsDialog(QWidget* parent)
    : QDialog(parent),
      Host(new QLineEdit(this)),
      Port(new QSpinBox(this)),
      Security(new QComboBox(this)),
      User(new QLineEdit(this)),
      Password(new QLineEdit(this)),
      PasswordCommand(new QLineEdit(this)),
      CAFile(new QLineEdit(this)),
      SaveSent(new QCheckBox(QStringLiteral("保留寄件備份"), this)) {
  setWindowTitle(QStringLiteral("伺服器設定"));
  Port->setRange(1, 65535);
  for (const auto& [shown, value] : kSecurity) {
    // The visible label is the Chinese text; the item data holds the word that the file stores and
    // that Show looks up.
    Security->addItem(QString::fromUtf8(shown), QString::fromLatin1(value));
  }
  Password->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("伺服器："), Host);
  form->addRow(QStringLiteral("連接埠："), Port);
  form->addRow(QStringLiteral("安全連線："), Security);
  form->addRow(QStringLiteral("帳號："), User);
  form->addRow(QStringLiteral("密碼："), Password);
  form->addRow(QStringLiteral("或密碼指令："), PasswordCommand);
  form->addRow(QStringLiteral("CA 憑證檔："), CAFile);
  form->addRow(SaveSent);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  setMinimumWidth(420);
}

void TServerSettingsDialog::Show(const TSettingsFile& file) {
  Host->setText(QString::fromStdString(file.Value("ServerHost")));
  int port = 25;
  // A missing or non-numeric ServerPort shows 25; an out-of-range number is clamped by the spin
  // box, so 70000 shows 65535.
  Port->setValue(TryStrToInt(file.Value("ServerPort"), port) ? port : 25);
  const int security = Security->findData(QString::fromStdString(file.Value("Security")));
  // An unknown or empty Security word selects the first choice, auto.
  Security->setCurrentIndex(security >= 0 ? security : 0);
  User->setText(QString::fromStdString(file.Value("LoginUser")));
  Password->clear();
  Password->setPlaceholderText(
      file.Value("LoginPassword").empty() ? QString() : QStringLiteral("已儲存；留空則保留原密碼"));
  PasswordCommand->setText(QString::fromStdString(file.Value("PasswordCommand")));
  CAFile->setText(QString::fromStdString(file.Value("CAFile")));
  SaveSent->setChecked(!SameTextAscii(file.Value("SaveSent"), "off"));
}

void TServerSettingsDialog::Apply(TSettingsFile& file) const {
  file.SetValue("ServerHost", Text(Host));
  file.SetValue("ServerPort", std::to_string(Port->value()));
  file.SetValue("Security", Security->currentData().toString().toStdString());
  file.SetValue("LoginUser", Text(User));
  // The password is written as typed, without trimming.
  if (!Password->text().isEmpty()) file.SetValue("LoginPassword", Password->text().toStdString());
  file.SetValue("PasswordCommand", Text(PasswordCommand));
  file.SetValue("CAFile", Text(CAFile));
  // A file without the key keeps sent copies in the window: it is written once it says something.
  if (!SaveSent->isChecked() || !file.Value("SaveSent").empty()) {
    // A checked box over a file without SaveSent leaves the key out. An unchecked box always
    // writes off, and a key already present is rewritten as on or off.
    file.SetValue("SaveSent", SaveSent->isChecked() ? "on" : "off");
  }
}

bool EditServerSettings(QWidget* parent, const std::string& path) {
  TSettingsFile file(path);
  TServerSettingsDialog dialog(parent);
  try {
    file.Load();
    // Show runs inside the try, so a load failure reaches the warning box before the dialog opens.
    dialog.Show(file);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Apply(file);
    file.Save();
  } catch (const std::exception& error) {
    QMessageBox::warning(parent, QStringLiteral("伺服器設定"), MessageText(error));
    return false;
  }
  return true;
}
