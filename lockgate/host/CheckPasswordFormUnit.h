// The administrator password prompt, which guards the lock settings, the password change and
// closing the main window.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace lockgate {

class TSysOption;

class TCheckPasswordForm : public QDialog {
  Q_OBJECT

 public:
  TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner);

  QLabel* imgKey;
  QLabel* lblPswd;
  QLineEdit* edtPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private slots:
  // Closes the prompt on the right password; on a wrong one says so and lets the user try
  // again, with the typed text kept.
  void btnOKClick();

 private:
  const TSysOption& sysOption_;
};

// Shows the prompt modally over owner; true only when it was closed by the right password.
bool CheckAdminPassword(QWidget* owner, const TSysOption& sysOption);

}  // namespace lockgate
