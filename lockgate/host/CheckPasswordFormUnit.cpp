#include "lockgate/host/CheckPasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "lockgate/host/PromptBoxUnit.h"
#include "lockgate/host/SysOptionUnit.h"

namespace lockgate {
namespace {

constexpr QSize kClientSize(306, 140);

bool IsBlankOrControl(QChar c) {
  return c.unicode() <= u' ' || c.category() == QChar::Other_Control;
}

}  // namespace

QString TrimPasswordEntry(const QString& entry) {
  qsizetype first = 0;
  qsizetype end = entry.size();
  while (first < end && IsBlankOrControl(entry[first])) ++first;
  while (end > first && IsBlankOrControl(entry[end - 1])) --end;
  return entry.mid(first, end - first);
}

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& sysOption, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), sysOption_(sysOption) {
  setObjectName("CheckPasswordForm");
  setWindowTitle(QStringLiteral("请输入管理员密码"));
  setFixedSize(kClientSize);
  setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // '*' for each character

  imgKey = new QLabel(this);
  imgKey->setObjectName("imgKey");
  imgKey->setGeometry(16, 16, 48, 48);
  imgKey->setPixmap(PadlockPicture(48));

  lblPswd = new QLabel(QStringLiteral("密码："), this);
  lblPswd->setObjectName("lblPswd");
  lblPswd->setGeometry(80, 40, 48, 21);

  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName("edtPswd");
  edtPswd->setGeometry(128, 40, 161, 21);
  edtPswd->setEchoMode(QLineEdit::Password);
  lblPswd->setBuddy(edtPswd);

  btnOK = new QPushButton(QStringLiteral("确定"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setGeometry(128, 96, 75, 25);
  btnOK->setDefault(true);

  btnCancel = new QPushButton(QStringLiteral("取消"), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(214, 96, 75, 25);

  connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  edtPswd->setFocus();
}

void TCheckPasswordForm::btnOKClick() {
  if (sysOption_.PasswordMatches(TrimPasswordEntry(edtPswd->text()).toStdString())) {
    accept();
    return;
  }
  ShowPromptBox(this, QMessageBox::Critical, QStringLiteral("密码错误 ！"));
  edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget* owner, const TSysOption& sysOption) {
  TCheckPasswordForm form(sysOption, owner);
  return form.exec() == QDialog::Accepted;
}

}  // namespace lockgate
