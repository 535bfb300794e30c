/*
 * Lets the user replace the administrator password through a modal dialog with two masked entries.
 * ChangeAdminPassword runs the form on the stack; the OK slot checks the entries, then passes the
 * password to the shared TSysOption and has it saved. A failed check or save shows a message and
 * leaves the dialog open, while success confirms and closes it.
 */
#include "lockgate/host/ChangePasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "lockgate/base/PromptBoxUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/PasswordDialogUnit.h"

namespace lockgate {
namespace {

constexpr QSize kClientSize(346, 163);

constexpr int kFieldLeft = 168;
constexpr int kFieldWidth = 161;
constexpr int kLabelLeft = 80;
constexpr int kLabelWidth = 88;
constexpr int kRowHeight = 21;

// A label and its field share top and height, so they line up; the label ends at 80 + 88 = 168,
// where the field starts.
QRect LabelAt(int top) { return QRect(kLabelLeft, top, kLabelWidth, kRowHeight); }
QRect FieldAt(int top) { return QRect(kFieldLeft, top, kFieldWidth, kRowHeight); }

}  // namespace

TChangePasswordForm::TChangePasswordForm(TSysOption& sysOption, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), sysOption_(sysOption) {
  SetUpPasswordDialog(*this, "ChangePasswordForm", QStringLiteral("更改管理员密码"), kClientSize);
  imgKey = NewKeyPicture(*this);
  lblPswd = NewLabel(*this, "lblPswd", QStringLiteral("新密码："), LabelAt(28));
  edtPswd = NewPasswordField(*this, "edtPswd", FieldAt(28));
  lblPswd->setBuddy(edtPswd);
  lblConfirmPswd = NewLabel(*this, "lblConfirmPswd", QStringLiteral("新密码确认："), LabelAt(68));
  edtConfirmPswd = NewPasswordField(*this, "edtConfirmPswd", FieldAt(68));
  lblConfirmPswd->setBuddy(edtConfirmPswd);
  btnOK = NewButton(*this, "btnOK", QStringLiteral("确定"), QPoint(168, 120));
  btnOK->setDefault(true);
  btnCancel = NewButton(*this, "btnCancel", QStringLiteral("取消"), QPoint(254, 120));

  connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  edtPswd->setFocus();
}

void TChangePasswordForm::btnOKClick() {
  const QString password = TrimPasswordEntry(edtPswd->text());
  if (password.isEmpty()) {
    ShowPromptBox(this, QMessageBox::Critical, QStringLiteral("新密码不能为空，请重新输入！"));
    return;
  }
  // Both entries are trimmed the same way before comparing. A blank confirmation is caught here
  // too, since the first entry is known not to be empty by now.
  if (password != TrimPasswordEntry(edtConfirmPswd->text())) {
    ShowPromptBox(this, QMessageBox::Critical,
                  QStringLiteral("您两次输入的密码不一致，请重新输入！"));
    return;
  }
  try {
    sysOption_.SetPassword(password.toStdString());
    // Runs after SetPassword so that the new password is among the values saved. An exception from
    // either call skips the success message and accept().
    sysOption_.Save();
  } catch (const std::exception& error) {
    ShowPromptBox(this, QMessageBox::Critical, QString::fromStdString(error.what()));
    return;
  }
  ShowPromptBox(this, QMessageBox::Information, QStringLiteral("管理员密码更改成功！"));
  accept();
}

void ChangeAdminPassword(QWidget* owner, TSysOption& sysOption) {
  TChangePasswordForm form(sysOption, owner);
  // The dialog's result is dropped, so the caller does not learn whether the password was changed.
  form.exec();
}

}  // namespace lockgate
