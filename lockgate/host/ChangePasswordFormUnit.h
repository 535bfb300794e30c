// The administrator password change: the new password typed twice, then saved to Option.ini
// with every other SysOption key.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace lockgate {

class TSysOption;

class TChangePasswordForm : public QDialog {
  Q_OBJECT

 public:
  TChangePasswordForm(TSysOption& sysOption, QWidget* owner);

  QLabel* imgKey;
  QLabel* lblPswd;
  QLineEdit* edtPswd;
  QLabel* lblConfirmPswd;
  QLineEdit* edtConfirmPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private slots:
  // Sets and saves the new password when both entries agree and it is not empty (blanks around
  // it do not count). When the file cannot be written the error is shown and the dialog stays
  // open; the new password is in force until the program ends all the same.
  void btnOKClick();

 private:
  TSysOption& sysOption_;
};

// Shows the change dialog modally over owner.
void ChangeAdminPassword(QWidget* owner, TSysOption& sysOption);

}  // namespace lockgate
