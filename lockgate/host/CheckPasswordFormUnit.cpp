/*
 * Asks for the administrator password and reports the outcome as a bool. CheckAdminPassword runs
 * the form modally, and the form closes as accepted only after its OK slot has matched the entry
 * against the TSysOption it refers to, which must outlive it.
 */
#include "lockgate/host/CheckPasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "lockgate/base/PromptBoxUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/PasswordDialogUnit.h"

namespace lockgate {
namespace {

constexpr QSize kClientSize(306, 140);

}  // namespace

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), sysOption_(sysOption) {
  SetUpPasswordDialog(*this, "CheckPasswordForm", QStringLiteral("请输入管理员密码"), kClientSize);
  imgKey = NewKeyPicture(*this);
  lblPswd = NewLabel(*this, "lblPswd", QStringLiteral("密码："), QRect(80, 40, 48, 21));
  edtPswd = NewPasswordField(*this, "edtPswd", QRect(128, 40, 161, 21));
  lblPswd->setBuddy(edtPswd);
  btnOK = NewButton(*this, "btnOK", QStringLiteral("确定"), QPoint(128, 96));
  btnOK->setDefault(true);
  btnCancel = NewButton(*this, "btnCancel", QStringLiteral("取消"), QPoint(214, 96));

  connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  edtPswd->setFocus();
}

void TCheckPasswordForm::btnOKClick() {
  // Trimmed and converted to UTF-8 just as the change dialog does before storing, so both sides
  // compare like with like.
  if (sysOption_.PasswordMatches(TrimPasswordEntry(edtPswd->text()).toStdString())) {
    accept();
    return;
  }
  ShowPromptBox(this, QMessageBox::Critical, QStringLiteral("密码错误 ！"));
  edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget* owner, const TSysOption& sysOption) {
  TCheckPasswordForm form(sysOption, owner);
  // Cancel, Escape and closing the window all end exec() as rejected, so they return false.
  return form.exec() == QDialog::Accepted;
}

}  // namespace lockgate
