#include "lockgate/host/ChangePasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "lockgate/host/CheckPasswordFormUnit.h"
#include "lockgate/host/PromptBoxUnit.h"
#include "lockgate/host/SysOptionUnit.h"

namespace lockgate {
namespace {

constexpr QSize kClientSize(346, 163);

QLineEdit* NewPasswordField(QWidget* parent, const char* name, int top) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(name);
  field->setGeometry(168, top, 161, 21);
  field->setEchoMode(QLineEdit::Password);
  return field;
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, int top) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(80, top, 88, 21);
  return label;
}

}  // namespace

TChangePasswordForm::TChangePasswordForm(TSysOption& sysOption, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), sysOption_(sysOption) {
  setObjectName("ChangePasswordForm");
  setWindowTitle(QStringLiteral("更改管理员密码"));
  setFixedSize(kClientSize);
  setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // '*' for each character

  imgKey = new QLabel(this);
  imgKey->setObjectName("imgKey");
  imgKey->setGeometry(16, 16, 48, 48);
  imgKey->setPixmap(PadlockPicture(48));

  lblPswd = NewLabel(this, "lblPswd", QStringLiteral("新密码："), 28);
  edtPswd = NewPasswordField(this, "edtPswd", 28);
  lblPswd->setBuddy(edtPswd);
  lblConfirmPswd = NewLabel(this, "lblConfirmPswd", QStringLiteral("新密码确认："), 68);
  edtConfirmPswd = NewPasswordField(this, "edtConfirmPswd", 68);
  lblConfirmPswd->setBuddy(edtConfirmPswd);

  btnOK = new QPushButton(QStringLiteral("确定"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setGeometry(168, 120, 75, 25);
  btnOK->setDefault(true);

  btnCancel = new QPushButton(QStringLiteral("取消"), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(254, 120, 75, 25);

  connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  edtPswd->setFocus();
}

void TChangePasswordForm::btnOKClick() {
  const QString password = TrimPasswordEntry(edtPswd->text());
  if (password != TrimPasswordEntry(edtConfirmPswd->text())) {
    ShowPromptBox(this, QMessageBox::Critical,
                  QStringLiteral("您两次输入的密码不一致，请重新输入！"));
    return;
  }
  try {
    sysOption_.SetPassword(password.toStdString());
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
  form.exec();
}

}  // namespace lockgate
