/*
 * Builds the parts of a password dialog at fixed pixel positions, without a layout, and trims what
 * was typed. Each part becomes a Qt child of the dialog or parent it is given, which then owns and
 * deletes it, so a returned pointer is good only as long as that parent lives.
 */
#include "lockgate/host/PasswordDialogUnit.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "lockgate/base/PromptBoxUnit.h"

namespace lockgate {
namespace {

constexpr int kKeyPictureSize = 48;
constexpr QPoint kKeyPictureAt(16, 16);
constexpr QSize kButtonSize(75, 25);

// The category test adds U+007F to U+009F to the characters up to the space. Wider blanks such as
// U+3000 count as part of the password.
bool IsBlankOrControl(QChar c) {
  return c.unicode() <= u' ' || c.category() == QChar::Other_Control;
}

}  // namespace

// end is one past the last character kept. Blanks inside stay: " ab c\r\n" gives first 1 and end
// 5, so "ab c". An entry of blanks alone gives an empty string.
QString TrimPasswordEntry(const QString& entry) {
  qsizetype first = 0;
  qsizetype end = entry.size();
  while (first < end && IsBlankOrControl(entry[first])) ++first;
  while (end > first && IsBlankOrControl(entry[end - 1])) --end;
  return entry.mid(first, end - first);
}

void SetUpPasswordDialog(QDialog& dialog, const char* name, const QString& caption,
                         QSize clientSize) {
  dialog.setObjectName(name);
  dialog.setWindowTitle(caption);
  dialog.setFixedSize(clientSize);
  dialog.setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // '*'
}

QLabel* NewKeyPicture(QDialog& dialog) {
  auto* picture = new QLabel(&dialog);
  picture->setObjectName("imgKey");
  picture->setGeometry(QRect(kKeyPictureAt, QSize(kKeyPictureSize, kKeyPictureSize)));
  picture->setPixmap(PadlockPicture(kKeyPictureSize));
  return picture;
}

QLabel* NewLabel(QWidget& parent, const char* name, const QString& text, const QRect& at) {
  auto* label = new QLabel(text, &parent);
  label->setObjectName(name);
  label->setGeometry(at);
  return label;
}

QLineEdit* NewPasswordField(QWidget& parent, const char* name, const QRect& at) {
  auto* field = new QLineEdit(&parent);
  field->setObjectName(name);
  field->setGeometry(at);
  field->setEchoMode(QLineEdit::Password);
  return field;
}

QPushButton* NewButton(QWidget& parent, const char* name, const QString& text, QPoint at) {
  auto* button = new QPushButton(text, &parent);
  button->setObjectName(name);
  button->setGeometry(QRect(at, kButtonSize));
  return button;
}

}  // namespace lockgate
