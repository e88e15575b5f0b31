#pragma once
// The dialog 伺服器設定: the mail server's host and port, the security of the connection, the login
// user with a password or a command that prints it, the file of certificate authorities, and
// whether the window keeps a copy of each sent message (保留寄件備份, SaveSent=on|off, on unless
// the file says off; a file without the key gets it only when the box is cleared). It reads and
// writes the [Connection] keys of the settings file; a stored password is never shown (an empty
// password field keeps it).

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class TSettingsFile;

class TServerSettingsDialog : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TServerSettingsDialog)

 public:
  explicit TServerSettingsDialog(QWidget* parent = nullptr);
  ~TServerSettingsDialog() override;

  // Fills the fields from the file's keys.
  void Show(const TSettingsFile& file);
  // Puts the fields into the file's keys (the password only when one was typed).
  void Apply(TSettingsFile& file) const;

  QLineEdit* Host;
  QSpinBox* Port;
  QComboBox* Security;
  QLineEdit* User;
  QLineEdit* Password;
  QLineEdit* PasswordCommand;
  QLineEdit* CAFile;
  QCheckBox* SaveSent;
};

// Shows the dialog over `parent` for the settings file at `path` and writes the file when the user
// chooses OK; answers whether it was written. A failure to read or write is shown in a box.
bool EditServerSettings(QWidget* parent, const std::string& path);
